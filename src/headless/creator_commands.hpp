#pragma once

#include <ostream>

#include "core/app_services.hpp"
#include "headless/command_line.hpp"

namespace orvella::headless {

// Where a command writes: results to `out`, one line per failure to `err`.
struct Streams {
    std::ostream& out;
    std::ostream& err;
};

// "orvella-headless: {message}" on one line.
void report_error(std::ostream& err, std::string_view message);

// The commands that change the creator list, through the store as the
// Creators screen changes it (parse_creator_input, the store's rules and
// texts); each change holds the store's locks, so a running service or
// desktop application loses nothing and sees the change within a second.
// Every name is checked before anything is changed: a name that gives no
// username or matches no creator changes nothing and fails the command.
// Each returns the exit status.

// add [--paused]: names held to the site's rules (creator_username); new
// creators start with monitoring on unless paused; one already listed
// (whatever its case) is left as it is, and what is printed for each comes
// from the store's own locked change.
int add_creators(const AppServices& services, const Invocation& invocation, Streams streams);
// remove: every creator the names match.
int remove_creators(const AppServices& services, const Invocation& invocation, Streams streams);
// start / pause, by name or --all.
int switch_monitoring(const AppServices& services, const Invocation& invocation, bool on, Streams streams);

}  // namespace orvella::headless
