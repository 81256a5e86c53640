#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/config.hpp"

namespace orvella::gui {

enum class OpenKind {
    File,    // with its default application
    Folder,  // in the file manager
};

// The program and its one argument that open `target` on `os`: "open" on
// macOS, "explorer" for a folder on Windows, "xdg-open" elsewhere. Empty for a
// file on Windows, which goes through the shell's default open action.
std::vector<std::string> open_command(config::Os os, OpenKind kind, const std::filesystem::path& target);

// Opens `target` the way open_command says, without a shell and without
// waiting for the program (its exit is still collected, off this thread).
// False when the program cannot be found or started.
bool open_on_desktop(OpenKind kind, const std::filesystem::path& target);

using OpenPath = std::function<void(OpenKind, const std::filesystem::path&)>;

}  // namespace orvella::gui
