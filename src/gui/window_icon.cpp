#include "gui/window_icon.hpp"

#include <system_error>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace orvella::gui {

std::vector<std::filesystem::path> icon_search_dirs(const install_layout::InstallLayout& layout)
{
    std::vector<std::filesystem::path> dirs;
    if (layout.packaged && layout.resources_dir) {
        dirs.push_back(*layout.resources_dir);
    }
    if (layout.packaged && layout.executable_dir) {
        dirs.push_back(*layout.executable_dir);
    }
    dirs.push_back(layout.app_root);
    dirs.push_back(layout.app_root / "resources");
    return dirs;
}

std::optional<std::filesystem::path> find_icon(const std::vector<std::filesystem::path>& dirs)
{
    for (const auto& dir : dirs) {
        std::error_code error;
        const auto candidate = dir / "icon.png";
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<QIcon> load_window_icon(const std::filesystem::path& file)
{
    QImage image;
    // Wide on Windows: a user's folder name may be outside the code page.
    if (!image.load(QString::fromStdU16String(file.u16string()))) {
        return std::nullopt;
    }
    const QImage rgba =
        image.convertToFormat(QImage::Format_RGBA8888).scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (rgba.isNull()) {
        return std::nullopt;
    }
    return QIcon(QPixmap::fromImage(rgba));
}

void install_window_icon(QWidget* window)
{
    const auto file = find_icon(icon_search_dirs(install_layout::current_layout()));
    if (!file) {
        return;
    }
    const auto icon = load_window_icon(*file);
    if (!icon) {
        return;
    }
    QApplication::setWindowIcon(*icon);
    if (window != nullptr) {
        window->setWindowIcon(*icon);
    }
}

}  // namespace orvella::gui
