#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QRect>

#include "core/platform/process.hpp"
#include "support/temp_home.hpp"

namespace orvella::e2e {

// A private X server (Xvfb) on a free display number, with DISPLAY pointing
// at it while the object lives. Everything a person does happens through it:
// xdotool moves the pointer and types, ImageMagick's import takes pictures,
// and a WM_DELETE_WINDOW message is what the window's close box sends.
class DesktopSession final {
public:
    static std::unique_ptr<DesktopSession> start();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    [[nodiscard]] const std::string& display() const { return display_; }

    // The visible top-level window whose title starts with `title`, waiting
    // for it up to `timeout`.
    std::optional<std::uint32_t> find_window(const std::string& title, std::chrono::milliseconds timeout);
    // The window's area on the screen.
    std::optional<QRect> geometry(std::uint32_t window);
    // A left click at a point of the window.
    bool click(std::uint32_t window, QPoint point);
    // Types text into whatever has the keyboard focus, then optionally Return.
    bool type(const std::string& text);
    bool key(const std::string& key_name);
    // The window as it is drawn now.
    QImage picture(std::uint32_t window, const std::filesystem::path& keep_as = {});
    // The largest image of the window's _NET_WM_ICON, the icon a desktop
    // shows for it; nothing when the window has none.
    std::optional<QImage> window_icon(std::uint32_t window);
    // Asks the window to close, as its close box does.
    bool request_close(std::uint32_t window);

private:
    DesktopSession(std::unique_ptr<process::Child> server, std::string display);
    bool xdotool(const std::vector<std::string>& arguments, std::string* output = nullptr);

    std::unique_ptr<process::Child> server_;
    std::string display_;
    std::unique_ptr<test::ScopedEnv> display_env_;
};

// Pixels of `image` inside `area` whose colour is within `tolerance` (per
// channel) of `hex`.
int count_colour(const QImage& image, const QRect& area, const char* hex, int tolerance = 8);

}  // namespace orvella::e2e
