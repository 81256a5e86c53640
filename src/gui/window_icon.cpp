/*
 * Finds icon.png, decodes it and sets it on the application and a window. Candidate folders come
 * from the install layout, the first one holding a regular file wins, and that file alone is read,
 * checked, decoded and scaled. Finding and loading give an empty optional on failure, and
 * install_window_icon then returns before it touches any icon.
 */
#include "gui/window_icon.hpp"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <png.h>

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
        // The error_code overload makes an unreadable folder count as no match, where the other
        // one would throw.
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

namespace {

// An icon bigger than this is not an icon: refused rather than decoded.
constexpr std::uintmax_t MAX_ICON_FILE_BYTES = 16U * 1024U * 1024U;
// Caps the memory for decoded pixels: 4096 x 4096 at 4 bytes each is 64 MiB, however small the
// compressed file is.
constexpr png_uint_32 MAX_ICON_SIDE = 4096;

std::optional<std::string> read_icon_file(const std::filesystem::path& file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > MAX_ICON_FILE_BYTES) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);  // wide on Windows
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A file that shrank after its size was taken fails here instead of giving a buffer that ends
    // in zeros.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

// Decoded with libpng itself: Qt's image reader would first load every
// image-format plugin to ask whether it wants the file, which costs start-up
// time and memory for a picture that is always a PNG.
std::optional<QIcon> load_window_icon(const std::filesystem::path& file)
{
    const auto bytes = read_icon_file(file);
    if (!bytes) {
        return std::nullopt;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // Frees what libpng allocated for png on every return path, not the struct itself, which lives
    // on the stack. Declared after png so that it runs before png goes away.
    const std::unique_ptr<png_image, void (*)(png_imagep)> release(&png, png_image_free);
    // Reading the header is enough to learn the size, so an oversized picture is refused before
    // its pixel buffer is allocated.
    if (png_image_begin_read_from_memory(&png, bytes->data(), bytes->size()) == 0 || png.width == 0 ||
        png.height == 0 || png.width > MAX_ICON_SIDE || png.height > MAX_ICON_SIDE) {
        return std::nullopt;
    }
    png.format = PNG_FORMAT_RGBA;  // 8-bit sRGB, alpha not premultiplied, as Format_RGBA8888
    QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_RGBA8888);
    if (image.isNull() || png_image_finish_read(&png, nullptr, image.bits(),
                                                static_cast<png_int_32>(image.bytesPerLine()), nullptr) == 0) {
        return std::nullopt;
    }
    // A picture that is not square is stretched to fit.
    const QImage icon = image.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (icon.isNull()) {
        return std::nullopt;
    }
    return QIcon(QPixmap::fromImage(icon));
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
