#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace orvella::platform {

// Windows hands a child one command line, which its C runtime (or
// CommandLineToArgvW) splits back into arguments. These build that line so
// the split gives back exactly the arguments we meant. Plain string work,
// kept apart from the Windows code so that it is tested everywhere.

// One argument after the program name: left alone when it has no blank or
// quote, else quoted, with the backslashes that come before a quote (or the
// closing quote) doubled.
std::string quote_windows_argument(std::string_view arg);

// The whole line. The program name follows simpler rules (no escapes at all),
// so it is only put in quotes, and one that holds a quote is refused, as is
// any argument with a NUL character, which no command line can carry.
Result<std::string> windows_command_line(const std::vector<std::string>& argv);

}  // namespace orvella::platform
