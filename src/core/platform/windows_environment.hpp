#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvella::platform {

// A child's environment by Windows rules, from our own "NAME=value" entries:
// names match without regard to case, each entry named in `set` replaces
// ours (the last one of a name wins), each named in `unset` is left out, and
// the result is sorted by upper-cased name as CreateProcess expects. Entries
// whose name starts with '=' (the per-drive current folders, "=C:=C:\x") are
// ordinary entries here. Names are compared with ASCII case folding, which is
// all that variable names use in practice.
std::vector<std::string> windows_environment(const std::vector<std::string>& ours,
                                             const std::vector<std::pair<std::string, std::string>>& set,
                                             const std::vector<std::string>& unset);

// The entries as one block: each ended by a NUL, and one more NUL at the end
// (two for no entries at all).
std::string windows_environment_block(const std::vector<std::string>& entries);

}  // namespace orvella::platform
