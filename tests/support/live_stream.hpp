#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/platform/process.hpp"

namespace orvella::test {

// A real live stream on loopback: ffmpeg encodes a test pattern and a tone
// in real time and serves it as FLV over HTTP to the first client that
// connects, for `duration` from that moment, then ends (the client sees the
// end of the stream). The server waits for its client without limit.
class LiveStream final {
public:
    struct Options {
        std::chrono::seconds duration{4};
        std::chrono::seconds ready_timeout{15};  // how long to wait for the port to listen
    };

    // Starts the server on a free port and returns once it accepts connections.
    static Result<std::unique_ptr<LiveStream>> start(Options options);
    static Result<std::unique_ptr<LiveStream>> start() { return start(Options{}); }

    // Ends the server if it still runs and always collects it.
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    [[nodiscard]] const std::string& url() const { return url_; }  // http://127.0.0.1:PORT/live.flv
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::chrono::seconds duration() const { return duration_; }

    // Waits for the server to end (it does once its client had the whole
    // stream); its exit code, or nothing on time-out.
    std::optional<int> wait_for_end(std::chrono::milliseconds timeout);

private:
    LiveStream(std::unique_ptr<process::Child> server, int port, std::chrono::seconds duration);

    std::unique_ptr<process::Child> server_;
    int port_;
    std::chrono::seconds duration_;
    std::string url_;
};

// A loopback TCP port that nothing listens on right now.
std::optional<int> free_loopback_port();

}  // namespace orvella::test
