#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/config.hpp"

namespace orvella::install_layout {

// Where the running application lives.
//
// A run from the build tree (an executable with a CMakeCache.txt in its own
// folder or one of the two above it) is not packaged: it has no install roots and its
// application root is the source tree. Any other executable is packaged; its
// resources folder is, when present, "Resources" beside the executable's
// folder on macOS (an app bundle's Contents/Resources), else "resources"
// inside the executable's folder, else "../share/orvella" (an FHS install).
// An executable in "<prefix>/bin" keeps its private programs (such as
// curl-impersonate) in "<prefix>/lib/orvella", when that folder exists.
struct InstallLayout {
    bool packaged = false;
    std::optional<std::filesystem::path> executable_dir;     // links resolved; only when packaged
    std::optional<std::filesystem::path> resources_dir;      // only when packaged and present
    std::optional<std::filesystem::path> private_tools_dir;  // <prefix>/lib/orvella; only when packaged and present
    std::filesystem::path app_root;                          // resources, else executable folder, else source tree

    // The resources folder, the executable folder, the executable folder
    // followed by "_internal" and the private tools folder, each where it
    // applies, in that order.
    [[nodiscard]] std::vector<std::filesystem::path> install_roots() const;
};

// The rules above for a given executable path, without caching.
InstallLayout layout_for(config::Os os, const std::filesystem::path& executable,
                         const std::filesystem::path& source_dir);

// The layout of this process, learnt once from its executable path
// (/proc/self/exe on Linux). When that path cannot be had, the process counts
// as a run from the build tree.
const InstallLayout& current_layout();

// "darwin", "win32" or "linux": the folder name of per-platform tool builds.
std::string_view platform_folder_name(config::Os os);

}  // namespace orvella::install_layout
