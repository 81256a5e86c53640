/*
 * Turns the program's arguments into an invocation or a one-line reason for refusing them. A table
 * says which options a command takes and whether it takes names. Parsing looks for help and
 * version first, then the command word, then goes through the remaining arguments, and last
 * applies the rules that need all of them. It stops at the first problem and changes nothing
 * outside its result, so printing and exiting are left to the caller. The help text is a separate
 * literal that has to be kept in step with the table by hand.
 */
#include "headless/command_line.hpp"

#include <array>
#include <utility>

namespace orvella::headless {
namespace {

// One row of the command table. Unused option slots are empty strings, which takes() skips.
struct CommandForm {
    std::string_view name;
    Command command;
    // Options this command takes; anything else starting with "-" is refused.
    std::array<std::string_view, 2> options;
    bool takes_names;
};

// A new command needs a row here, an enumerator and a help entry; one with more than two options
// also needs a larger options array above.
constexpr std::array<CommandForm, 7> COMMANDS{{
    {"run", Command::run, {}, false},
    {"add", Command::add, {"--paused"}, true},
    {"remove", Command::remove, {}, true},
    {"start", Command::start, {"--all"}, true},
    {"pause", Command::pause, {"--all"}, true},
    {"list", Command::list, {"--json"}, false},
    {"recordings", Command::recordings, {"--json"}, false},
}};

Invocation of(Command command)
{
    Invocation invocation;
    invocation.command = command;
    return invocation;
}

Parsed usage(std::string reason)
{
    return Parsed{std::nullopt, std::move(reason)};
}

bool takes(const CommandForm& form, std::string_view option)
{
    for (const auto& known : form.options) {
        if (!known.empty() && known == option) {
            return true;
        }
    }
    return false;
}

}  // namespace

Parsed parse_command_line(const std::vector<std::string>& arguments)
{
    // Help and version win wherever they stand (before a "--").
    for (const auto& argument : arguments) {
        if (argument == "--") {
            break;
        }
        // The first of these flags decides, so "--version -h" gives the version, and it counts
        // even after an unknown command. After "--" it is left to be a name, as in "add --
        // --help".
        if (argument == "-h" || argument == "--help") {
            return Parsed{of(Command::help), {}};
        }
        if (argument == "--version") {
            return Parsed{of(Command::version), {}};
        }
    }
    if (arguments.empty()) {
        return usage("no command given");
    }
    const CommandForm* form = nullptr;
    for (const auto& candidate : COMMANDS) {
        // Just the first argument can be the command: "--paused add bob" is refused as an unknown
        // option.
        if (candidate.name == arguments.front()) {
            form = &candidate;
        }
    }
    if (form == nullptr) {
        return usage(arguments.front().starts_with("-") ? "unknown option '" + arguments.front() + "'"
                                                        : "unknown command '" + arguments.front() + "'");
    }

    Invocation invocation = of(form->command);
    bool options_ended = false;
    // Options and names may mix: "add --paused bob -- -x" sets paused and collects bob and -x. A
    // second "--" is itself a name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        // A lone "-" is too short for an option and falls through to the name checks.
        if (!options_ended && argument.starts_with("-") && argument.size() > 1) {
            if (!takes(*form, argument)) {
                return usage("'" + std::string(form->name) + "' does not take the option '" + argument + "'");
            }
            // Or-ing keeps a flag set by an earlier argument, so repeating an option changes
            // nothing.
            invocation.paused = invocation.paused || argument == "--paused";
            invocation.all = invocation.all || argument == "--all";
            invocation.json = invocation.json || argument == "--json";
            continue;
        }
        if (!form->takes_names) {
            return usage("'" + std::string(form->name) + "' takes no names");
        }
        // An empty argument is a slip of the command line (an unset shell
        // variable, a stray ""), not a name to look at.
        if (argument.empty()) {
            return usage("'" + std::string(form->name) + "' was given an empty name");
        }
        invocation.names.push_back(argument);
    }

    if (form->takes_names) {
        // By now all can be true just for a command whose row lists --all, so add and remove
        // cannot get past the next check without a name.
        if (invocation.all && !invocation.names.empty()) {
            return usage("'" + std::string(form->name) + "' takes names or --all, not both");
        }
        if (!invocation.all && invocation.names.empty()) {
            const bool all_allowed = takes(*form, "--all");
            return usage("'" + std::string(form->name) + "' needs " +
                         (form->command == Command::add ? "a username or profile URL"
                          : all_allowed                 ? "a username or --all"
                                                        : "a username"));
        }
    }
    return Parsed{std::move(invocation), {}};
}

// The exit statuses are written out here as numbers and must match the EXIT_ constants in the
// header.
std::string help_text()
{
    return R"(Usage: orvella-headless COMMAND [OPTIONS] [NAMES]

Records the livestreams of the creators you follow without a window: on a
home server, a NAS or a small VPS. It uses the same data folder, settings
and keyring entry as the Orvella desktop application.

Commands:
  run                          watch the monitored creators and record their
                               livestreams until SIGTERM, SIGINT or SIGHUP;
                               then stop and save the recordings in progress
  add [--paused] NAME|URL...   add creators by username or profile URL;
                               monitoring is on unless --paused
  remove NAME...               remove creators (a recording in progress goes
                               on to its end)
  start NAME... | --all        switch monitoring on
  pause NAME... | --all        switch monitoring off (a recording in progress
                               goes on to its end)
  list [--json]                the creators: username, monitoring on or off,
                               and the live status while Orvella runs
  recordings [--json]          the recordings, newest first

Names match without regard to case; "@name" and profile URLs are accepted
wherever a name is.

Options:
  -h, --help                   show this help and exit
  --version                    show the version and exit

Exit status: 0 on success, 1 on failure, 2 on a usage error.
run exits with 3 when a copy on another machine holds the data folder.
)";
}

}  // namespace orvella::headless
