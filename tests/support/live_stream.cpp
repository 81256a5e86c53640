/*
 * Runs ffmpeg as a child process that serves a generated stream, and hands it out only once its
 * port is open. start() picks a port with free_loopback_port(), spawns ffmpeg on it and polls
 * listening() until the kernel's socket table shows the port. The resulting LiveStream owns the
 * child: wait_for_end() watches it finish, and the destructor stops it if it still runs. The port
 * is chosen but not reserved, so start() has to be ready to repeat the whole sequence.
 */
#include "support/live_stream.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/media.hpp"

namespace orvella::test {
namespace {

using namespace std::chrono_literals;

// Whether a socket listens on 127.0.0.1:port. Read from /proc instead of
// connecting, because the server takes exactly one client: a probe
// connection would use it up.
bool listening(int port)
{
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN. The address alone is not enough, since an accepted connection has
        // the same local address and port in another state.
        if (local == wanted && state == "0A") {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<int> free_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port at bind; getsockname then reads back which one, in
    // network byte order.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    std::optional<int> port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    // Still empty if bind or getsockname failed. The socket is closed by now, so the caller can
    // bind the port, but so can any other program.
    return port;
}

Result<std::unique_ptr<LiveStream>> LiveStream::start(Options options)
{
    const auto ffmpeg = real_tool("ffmpeg");
    if (ffmpeg.empty()) {
        return Error{"ffmpeg is not on PATH", std::make_error_code(std::errc::no_such_file_or_directory)};
    }
    std::string last_error = "no free port";
    // Another program may take the port between the choice and ffmpeg's bind: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto port = free_loopback_port();
        if (!port) {
            // A failed choice uses up one of the three attempts too.
            continue;
        }
        const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/live.flv";
        auto server = process::Child::spawn({ffmpeg.string(),
                                             "-nostdin",
                                             "-loglevel",
                                             "error",
                                             "-re",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc=size=320x240:rate=25",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "sine",
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "ultrafast",
                                             "-c:a",
                                             "aac",
                                             "-t",
                                             std::to_string(options.duration.count()),
                                             "-f",
                                             "flv",
                                             "-listen",
                                             "1",
                                             url},
                                            process::Output::Discard);
        // A failed spawn returns at once, because another port would not help.
        if (!server) {
            return server.error();
        }
        const auto deadline = std::chrono::steady_clock::now() + options.ready_timeout;
        // Checking ended() as well lets a child that lost its port move on to the next attempt
        // right away instead of using up ready_timeout. Each attempt gets its own deadline.
        while (std::chrono::steady_clock::now() < deadline && !server.value()->ended()) {
            if (listening(*port)) {
                // The constructor is private, so std::make_unique could not call it.
                return std::unique_ptr<LiveStream>(new LiveStream(std::move(server).value(), *port, options.duration));
            }
            std::this_thread::sleep_for(20ms);
        }
        last_error = server.value()->ended()
                         ? "the stream server ended before it listened on port " + std::to_string(*port)
                         : "the stream server did not listen within the time-out";
        // Dropping the child ends and collects it.
    }
    return Error{last_error, std::make_error_code(std::errc::connection_refused)};
}

LiveStream::LiveStream(std::unique_ptr<process::Child> server, int port, std::chrono::seconds duration)
    : server_(std::move(server)), port_(port), duration_(duration),
      url_("http://127.0.0.1:" + std::to_string(port) + "/live.flv")
{
}

LiveStream::~LiveStream()
{
    // Asks first and forces later: the child gets five seconds after terminate() before kill(). An
    // error from wait_for counts as not ended, so it leads to kill() too.
    if (!server_->ended()) {
        (void)server_->terminate();
        if (!server_->wait_for(5s).value_or(std::nullopt)) {
            (void)server_->kill();
        }
    }
    // The child's own destructor collects it in every case.
}

std::optional<int> LiveStream::wait_for_end(std::chrono::milliseconds timeout)
{
    // A failed wait and a time-out both come back as nullopt; the caller cannot tell them apart.
    return server_->wait_for(timeout).value_or(std::nullopt);
}

}  // namespace orvella::test
