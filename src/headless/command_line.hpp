#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::headless {

// The program's name in messages and in the lock and status files.
inline constexpr std::string_view PROGRAM = "orvella-headless";

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
// `run`: the data folder is held by a copy on another machine, which waiting
// does not change (the systemd unit's RestartPreventExitStatus= names it).
inline constexpr int EXIT_HELD_ELSEWHERE = 3;

enum class Command { help, version, run, add, remove, start, pause, list, recordings };

// One call of the program, as the command line asks for it.
struct Invocation {
    Command command = Command::help;
    std::vector<std::string> names;  // add, remove, start, pause
    bool paused = false;             // add --paused
    bool all = false;                // start --all, pause --all
    bool json = false;               // list --json, recordings --json
};

// What parse_command_line gives: the invocation, or the one-line reason the
// command line cannot be used (exit status 2).
struct Parsed {
    std::optional<Invocation> invocation;
    std::string usage_error;
};

// `arguments` without the program name. "-h"/"--help" anywhere asks for the
// help, "--version" for the version; "--" ends the options, so that a name
// may begin with "-".
Parsed parse_command_line(const std::vector<std::string>& arguments);

// The text of --help.
std::string help_text();

}  // namespace orvella::headless
