#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/base/result.hpp"

namespace orvella::test {

// A live broadcast that goes on whether or not anyone watches, as a real CDN
// edge does: ffmpeg encodes a test pattern and a tone in real time (H.264
// with a key frame every second, AAC) as FLV into a pipe, and a small relay
// on loopback serves every HTTP client the stream from "now": the FLV header,
// the metadata and sequence headers, then the tags from the next key frame
// on, with timestamps counted from that key frame.
//
// On command the relay drops every client connection, or stalls them (keeps
// them open and sends nothing more); clients that connect afterwards are
// served as usual. When the encoder ends the broadcast is over and every
// client connection is closed.
class Broadcast final {
public:
    struct Options {
        // How long the encoder runs; zero: until the object goes.
        std::chrono::seconds duration{0};
        std::string size = "320x240";
    };

    // Starts the encoder and the relay; returns once the first key frame has
    // come, so that a client that connects at once gets the stream.
    static Result<std::unique_ptr<Broadcast>> start(Options options);

    // Ends the encoder, closes every client connection and joins the threads.
    ~Broadcast();
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;

    [[nodiscard]] std::string url() const;  // http://127.0.0.1:PORT/live.flv
    // True from the first key frame until the encoder ends.
    [[nodiscard]] bool on_air() const;
    // Media seconds the encoder has produced so far (the timestamp of its
    // latest tag); after the end, the whole length of the broadcast.
    [[nodiscard]] double seconds_broadcast() const;

    // Closes every client connection now.
    void drop_clients();
    // Every client connected now gets nothing more, its connection held open.
    void stall_clients();

    // Connections that have been sent the stream's start, in all.
    [[nodiscard]] int clients_served() const;
    // Waits until `count` connections have been served in all.
    bool wait_for_clients(int count, std::chrono::milliseconds timeout) const;
    // Waits until the encoder has ended.
    bool wait_for_end(std::chrono::milliseconds timeout) const;

private:
    struct Relay;
    explicit Broadcast(std::unique_ptr<Relay> relay);

    std::unique_ptr<Relay> relay_;
};

}  // namespace orvella::test
