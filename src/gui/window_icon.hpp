#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QIcon>

#include "core/platform/install_layout.hpp"

class QWidget;

namespace orvella::gui {

// Where icon.png may live, in order: the resources folder of a packaged
// application, the folder of its executable, and the application root (and
// its "resources" folder, where the source tree keeps it).
std::vector<std::filesystem::path> icon_search_dirs(const install_layout::InstallLayout& layout);

// The first regular file named icon.png in those folders.
std::optional<std::filesystem::path> find_icon(const std::vector<std::filesystem::path>& dirs);

// The image as a 64x64 RGBA icon; nothing when it cannot be read.
std::optional<QIcon> load_window_icon(const std::filesystem::path& file);

// Finds and sets the icon on `window` and as every later window's default.
// A missing or broken icon.png leaves the system's icon, silently.
void install_window_icon(QWidget* window);

}  // namespace orvella::gui
