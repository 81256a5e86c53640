/*
 * Runs a private Xvfb server and acts on the windows shown there as a person would. start() claims
 * a display number, and the session it returns keeps DISPLAY set, which is how the xdotool calls
 * find the server; import and the xcb connections are given the display by name instead. A test
 * first gets a window id from find_window() and passes it to the calls that measure, click,
 * photograph or close that window. Pictures come back as QImage, ready for count_colour().
 */
#include "desktop_session.hpp"

#include <cstdlib>
#include <sstream>
#include <thread>

#include <xcb/xcb.h>

namespace orvella::e2e {
namespace {

using namespace std::chrono_literals;

// The 0 passed for only_if_exists makes the server create a missing atom, so nullopt means that
// the request failed, not that the name is unknown.
std::optional<std::uint32_t> atom(xcb_connection_t* connection, const std::string& name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    const std::uint32_t value = reply->atom;
    // The caller owns an xcb reply and frees it with free(), so the value is copied out first.
    std::free(reply);
    return value;
}

}  // namespace

// Tries displays 91 to 199 in turn and returns null when a server cannot be spawned or none of the
// numbers works out.
std::unique_ptr<DesktopSession> DesktopSession::start()
{
    for (int number = 91; number < 200; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // Either file marks the number as taken, so a lock left behind by a dead server also makes
        // the search move on.
        if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) {
            continue;
        }
        const std::string display = ":" + std::to_string(number);
        // Without -noreset the server would reset itself once its last client disconnects, and the
        // xdotool and xcb calls here are such short-lived clients.
        auto server = process::Child::spawn(
            {"/usr/bin/Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
            process::Output::Discard);
        if (!server) {
            return nullptr;
        }
        // The socket appears once the server listens. 100 waits of 50 ms give it about 5 s, cut
        // short when the process ends.
        for (int wait = 0; wait < 100 && !server.value()->ended(); ++wait) {
            if (std::filesystem::exists(socket)) {
                return std::unique_ptr<DesktopSession>(new DesktopSession(std::move(server).value(), display));
            }
            std::this_thread::sleep_for(50ms);
        }
        // Another server took the number first: try the next one.
    }
    return nullptr;
}

// Members are initialised in the order the class declares them, so display_ must stay declared
// before display_env_, which reads it. They are destroyed in reverse after the destructor body, so
// DISPLAY stays set until the server has stopped.
DesktopSession::DesktopSession(std::unique_ptr<process::Child> server, std::string display)
    : server_(std::move(server)), display_(std::move(display)),
      display_env_(std::make_unique<test::ScopedEnv>("DISPLAY", display_))
{
}

DesktopSession::~DesktopSession()
{
    (void)server_->terminate();
    // The outer result can fail and the inner optional is empty on a timeout; both lead to the
    // kill, and the wait() after it collects the process.
    if (auto ended = server_->wait_for(5s); !ended || !ended.value()) {
        (void)server_->kill();
        (void)server_->wait();
    }
}

// True only when the tool ran and exited with 0. The output is handed over on a non-zero exit too,
// but left untouched when the tool could not be run.
bool DesktopSession::xdotool(const std::vector<std::string>& arguments, std::string* output)
{
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto done = process::run_and_capture(argv);
    if (!done) {
        return false;
    }
    if (output != nullptr) {
        *output = done.value().output;
    }
    return done.value().exit_code == 0;
}

// The body runs before the clock is looked at, so a timeout of 0 still searches once. xdotool
// reads the title as a regular expression, so characters such as ( or + in it need escaping, and
// when several windows match, the first id printed is taken.
std::optional<std::uint32_t> DesktopSession::find_window(const std::string& title, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        std::string found;
        if (xdotool({"search", "--onlyvisible", "--name", "^" + title}, &found)) {
            std::istringstream lines(found);
            std::uint32_t id = 0;
            if (lines >> id) {
                return id;
            }
        }
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Reads the KEY=value lines that xdotool prints for shells. Keys other than the four below are
// ignored, and one that is missing leaves its 0.
std::optional<QRect> DesktopSession::geometry(std::uint32_t window)
{
    std::string shell;
    if (!xdotool({"getwindowgeometry", "--shell", std::to_string(window)}, &shell)) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::istringstream lines(shell);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        // For "WIDTH=640" the sign is at index 5, so the number is read from index 6.
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") {
            x = value;
        } else if (key == "Y") {
            y = value;
        } else if (key == "WIDTH") {
            width = value;
        } else if (key == "HEIGHT") {
            height = value;
        }
    }
    return QRect(x, y, width, height);
}

// The point is relative to the window's top left corner. Move, pause and click go in one xdotool
// run, and the 0.1 s lets the window notice the pointer before the button goes down. True means
// the input was sent, not that the window reacted.
bool DesktopSession::click(std::uint32_t window, QPoint point)
{
    return xdotool({"mousemove", "--window", std::to_string(window), std::to_string(point.x()),
                    std::to_string(point.y()), "sleep", "0.1", "click", "1"});
}

bool DesktopSession::type(const std::string& text)
{
    return xdotool({"type", "--delay", "30", text});
}

// Takes X key names, such as Return, and combinations such as ctrl+a.
bool DesktopSession::key(const std::string& key_name)
{
    return xdotool({"key", key_name});
}

// Returns a null image when the capture fails. Without keep_as the file is temporary and named
// after the display, so ":91" gives orvella-e2e-91.png and sessions on different displays do not
// overwrite each other's.
QImage DesktopSession::picture(std::uint32_t window, const std::filesystem::path& keep_as)
{
    const std::filesystem::path path =
        keep_as.empty() ? std::filesystem::temp_directory_path() / ("orvella-e2e-" + display_.substr(1) + ".png")
                        : keep_as;
    // The "png:" prefix fixes the format whatever extension keep_as has.
    auto done = process::run_and_capture(
        {"/usr/bin/import", "-display", display_, "-window", std::to_string(window), "png:" + path.string()});
    if (!done || done.value().exit_code != 0) {
        return {};
    }
    QImage image(QString::fromStdString(path.string()));
    if (keep_as.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return image;
}

bool DesktopSession::request_close(std::uint32_t window)
{
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    // A failed connection is still an object that has to be released, hence the disconnect on this
    // path.
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
        return false;
    }
    const auto protocols = atom(connection, "WM_PROTOCOLS");
    const auto delete_window = atom(connection, "WM_DELETE_WINDOW");
    bool sent = false;
    if (protocols && delete_window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = *protocols;
        event.data.data32[0] = *delete_window;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, which is the program under test.
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        // A round trip before disconnecting: the server has then handled the
        // message, rather than maybe dropping it with the closed connection.
        xcb_generic_error_t* error = nullptr;
        // The focus itself is of no interest; the request is here because it has a reply to wait
        // for. free() accepts the null of a failed one.
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), &error));
        sent = error == nullptr;
        free(error);
    }
    xcb_disconnect(connection);
    return sent;
}

std::optional<QImage> DesktopSession::window_icon(std::uint32_t window)
{
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
        return std::nullopt;
    }
    std::optional<QImage> largest;
    if (const auto icon_atom = atom(connection, "_NET_WM_ICON")) {
        // Up to 16 MiB of 32-bit values: width, height, then ARGB pixels, per image.
        const auto cookie = xcb_get_property(connection, 0, window, *icon_atom, XCB_ATOM_CARDINAL, 0, 1U << 22);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
        // A window without the property answers with format 0, which leaves the result empty.
        if (reply != nullptr && reply->format == 32) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            // The length is in bytes, and each value takes 4.
            const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4;
            for (std::size_t at = 0; at + 2 <= count;) {
                const std::uint32_t width = values[at];
                const std::uint32_t height = values[at + 1];
                // A 16x16 image needs 2 + 256 = 258 values, so it fits when count is 258 and not
                // when it is 257. Widening to size_t keeps the product from wrapping, and
                // malformed data ends the walk with the largest image found so far.
                if (width == 0 || height == 0 || width > 4096 || height > 4096 ||
                    at + 2 + std::size_t{width} * height > count) {
                    break;
                }
                // Size is judged by width alone, and the first of two equally wide images stays.
                if (!largest || static_cast<int>(width) > largest->width()) {
                    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
                    for (std::uint32_t y = 0; y < height; ++y) {
                        for (std::uint32_t x = 0; x < width; ++x) {
                            image.setPixel(static_cast<int>(x), static_cast<int>(y), values[at + 2 + y * width + x]);
                        }
                    }
                    largest = image;
                }
                // Skips the two size values and the pixels: a 16x16 image followed by a 32x32 one
                // moves the index from 0 to 258 and then to 1284.
                at += 2 + std::size_t{width} * height;
            }
        }
        std::free(reply);
    }
    xcb_disconnect(connection);
    return largest;
}

// Clipping to the image keeps the reads in range. An area outside it, or a null image from a
// failed picture(), gives an empty rectangle and a count of 0.
int count_colour(const QImage& image, const QRect& area, const char* hex, int tolerance)
{
    const QColor wanted(QString::fromLatin1(hex));
    const QRect inside = area.intersected(image.rect());
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            // With #1a7f4f and a tolerance of 8, red is 26 and matches from 18 to 34. Alpha is not
            // compared.
            if (std::abs(seen.red() - wanted.red()) <= tolerance &&
                std::abs(seen.green() - wanted.green()) <= tolerance &&
                std::abs(seen.blue() - wanted.blue()) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

}  // namespace orvella::e2e
