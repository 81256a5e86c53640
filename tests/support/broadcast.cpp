/*
 * Runs ffmpeg as a live FLV source and relays its output over HTTP to the clients that connect.
 * One thread reads the encoder's pipe tag by tag, collects the stream's opening bytes and forwards
 * media tags; a second accepts connections, sends the opening bytes and adds the socket to the
 * client list. Both threads and the public methods share the Relay's state under one mutex, and a
 * condition variable announces the first key frame, a new client and the end. Teardown ends the
 * encoder first, because the end of the pipe is what lets the reading thread finish.
 */
#include "support/broadcast.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/platform/posix_descriptors.hpp"
#include "core/platform/process.hpp"
#include "support/media.hpp"

namespace orvella::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t AUDIO_TAG = 8;
constexpr std::uint8_t VIDEO_TAG = 9;
constexpr std::uint8_t SCRIPT_TAG = 18;
// One byte of type, three of data size, three of timestamp, one more for the timestamp's top bits
// and three of stream id.
constexpr std::size_t TAG_HEADER = 11;

struct Tag {
    std::uint8_t type = 0;
    std::uint32_t timestamp = 0;  // milliseconds
    std::vector<std::uint8_t> data;

    [[nodiscard]] bool is_sequence_header() const
    {
        // The second data byte is the packet type, and 0 marks decoder setup instead of media. A
        // video tag starting 0x17 0x00 matches by its low four bits (7, H.264), an audio tag
        // starting 0xAF 0x00 by its high four bits (10, AAC).
        if (data.size() < 2 || data[1] != 0) {
            return false;
        }
        return (type == VIDEO_TAG && (data[0] & 0x0F) == 7) || (type == AUDIO_TAG && (data[0] >> 4) == 10);
    }
    [[nodiscard]] bool is_key_frame() const
    {
        // An H.264 sequence header also carries frame type 1 in its high bits, so the packet type
        // must be 1 as well to mean a real picture.
        return type == VIDEO_TAG && data.size() >= 2 && (data[0] >> 4) == 1 && data[1] == 1;
    }

    // The tag as it goes on the wire, with its own timestamp replaced.
    [[nodiscard]] std::vector<std::uint8_t> bytes(std::uint32_t at) const
    {
        const auto size = static_cast<std::uint32_t>(data.size());
        std::vector<std::uint8_t> out;
        out.reserve(TAG_HEADER + data.size() + 4);
        out.push_back(type);
        out.push_back(static_cast<std::uint8_t>(size >> 16));
        out.push_back(static_cast<std::uint8_t>(size >> 8));
        out.push_back(static_cast<std::uint8_t>(size));
        out.push_back(static_cast<std::uint8_t>(at >> 16));
        out.push_back(static_cast<std::uint8_t>(at >> 8));
        out.push_back(static_cast<std::uint8_t>(at));
        // FLV keeps the timestamp's low 24 bits first and its top 8 bits after them: 0x01020304
        // goes out as 02 03 04 01.
        out.push_back(static_cast<std::uint8_t>(at >> 24));
        out.insert(out.end(), {0, 0, 0});
        out.insert(out.end(), data.begin(), data.end());
        // The trailer counts the header and the data but not its own four bytes, so 100 bytes of
        // data give 111.
        const std::uint32_t previous = TAG_HEADER + size;
        out.push_back(static_cast<std::uint8_t>(previous >> 24));
        out.push_back(static_cast<std::uint8_t>(previous >> 16));
        out.push_back(static_cast<std::uint8_t>(previous >> 8));
        out.push_back(static_cast<std::uint8_t>(previous));
        return out;
    }
};

// A pipe may hand over fewer bytes than asked, so this loops until the full length is there. The
// end of the pipe or an error other than EINTR gives false, even when part of the data has already
// been stored; a length of zero succeeds without reading.
bool read_exact(int fd, std::uint8_t* into, std::size_t length)
{
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, into + got, length - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            // errno means something only after a negative result, which is why n == 0 is tested
            // before it.
            return false;
        }
    }
    return true;
}

// After false, part of the bytes may already be on the wire, so the connection can no longer carry
// whole tags and the callers close it. A send timeout set on the socket also ends up here as a
// failure.
bool send_all(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // could end the whole test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout)
{
    timeval tv{};
    // Splits the time into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

// The threads hold a raw pointer to this object, so they must be joined before it is destroyed;
// Broadcast's destructor does that.
struct Broadcast::Relay {
    struct Client {
        int fd = -1;
        bool waiting_for_key_frame = true;
        bool stalled = false;
        // Encoder timestamp of the client's first key frame, subtracted from the tags sent to it.
        std::uint32_t base = 0;
    };

    std::unique_ptr<process::Child> encoder;
    platform::Fd encoder_output;
    platform::Fd listener;
    int port = 0;
    std::thread reader;
    std::thread acceptor;
    // Atomic because the accepting thread reads it without the mutex.
    std::atomic<bool> stopping{false};

    // Guards the fields from preamble down to latest. It is not recursive, so close_all() must not
    // be called with it held.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::uint8_t> preamble;  // FLV header, metadata and sequence headers
    std::vector<Client> clients;
    // Once set, it also freezes the preamble.
    bool key_frame_seen = false;
    bool ended = false;
    // Only goes up: a client that has been dropped still counts.
    int served = 0;
    std::uint32_t latest = 0;

    ~Relay() { close_all(); }

    void close_all()
    {
        std::lock_guard lock(mutex);
        for (auto& client : clients) {
            ::shutdown(client.fd, SHUT_RDWR);
            ::close(client.fd);
        }
        // Emptying the list keeps a later call from closing the same descriptor numbers again,
        // which might by then belong to something else.
        clients.clear();
    }

    void read_stream()
    {
        // The 9-byte FLV header and the 4-byte size field that stands before the first tag.
        std::uint8_t header[13];
        if (!read_exact(encoder_output.get(), header, sizeof header)) {
            // Marks the end even when nothing came, so start() wakes at once instead of waiting
            // out its 20 seconds.
            finish();
            return;
        }
        {
            std::lock_guard lock(mutex);
            preamble.assign(header, header + sizeof header);
        }
        for (;;) {
            std::uint8_t head[TAG_HEADER];
            if (!read_exact(encoder_output.get(), head, sizeof head)) {
                break;
            }
            Tag tag;
            // The type is in the low five bits; the upper three are flags.
            tag.type = head[0] & 0x1F;
            // Big-endian 24-bit size: the bytes 00 01 2C mean 300.
            const std::uint32_t size = (head[1] << 16) | (head[2] << 8) | head[3];
            // The timestamp's top byte comes last in the header. It is made unsigned before the
            // shift because a value of 0x80 or more would not fit a signed int.
            tag.timestamp = (static_cast<std::uint32_t>(head[7]) << 24) | (head[4] << 16) | (head[5] << 8) | head[6];
            tag.data.resize(size);
            // Read only to get past it; Tag::bytes() writes a new trailer.
            std::uint8_t previous[4];
            if (!read_exact(encoder_output.get(), tag.data.data(), size) ||
                !read_exact(encoder_output.get(), previous, sizeof previous)) {
                break;
            }
            dispatch(tag);
        }
        finish();
    }

    void dispatch(const Tag& tag)
    {
        // Held through the sends, so neither the client list nor the preamble changes while the
        // tag goes round.
        std::lock_guard lock(mutex);
        // Taking the maximum keeps the reported time from going back when audio and video tags
        // arrive slightly out of order.
        latest = std::max(latest, tag.timestamp);
        // Metadata and sequence headers are never forwarded to connected clients. Those that come
        // before the first key frame join the preamble with timestamp 0; later ones are left out.
        if (tag.type == SCRIPT_TAG || tag.is_sequence_header()) {
            if (!key_frame_seen) {
                const auto bytes = tag.bytes(0);
                preamble.insert(preamble.end(), bytes.begin(), bytes.end());
            }
            return;
        }
        if (tag.is_key_frame() && !key_frame_seen) {
            key_frame_seen = true;
            changed.notify_all();
        }
        for (auto it = clients.begin(); it != clients.end();) {
            Client& client = *it;
            // The client's clock starts here: with a key frame at 7000 ms, that frame goes out as
            // 0 and a tag at 7040 as 40.
            if (client.waiting_for_key_frame && tag.is_key_frame()) {
                client.waiting_for_key_frame = false;
                client.base = tag.timestamp;
            }
            // An audio tag slightly older than the key frame is skipped, since the unsigned
            // subtraction below would wrap to a huge timestamp. A stalled client stays in the
            // list, which keeps its socket open.
            if (client.stalled || client.waiting_for_key_frame || tag.timestamp < client.base) {
                ++it;
                continue;
            }
            if (!send_all(client.fd, tag.bytes(tag.timestamp - client.base))) {
                ::close(client.fd);
                it = clients.erase(it);
                continue;
            }
            ++it;
        }
    }

    void finish()
    {
        // close_all() locks the mutex itself, so it has to run before the lock below.
        close_all();
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }

    void accept_clients()
    {
        while (!stopping) {
            pollfd waiting{listener.get(), POLLIN, 0};
            // The 100 ms limit lets the loop look at stopping regularly even when nobody connects.
            if (::poll(&waiting, 1, 100) <= 0) {
                continue;
            }
            const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // Requests are read one at a time on this thread, so a client that says nothing may
            // hold up the others for about two seconds per read. The send limit bounds how long
            // one blocked send() can hold the mutex.
            set_timeout(fd, SO_RCVTIMEO, 2s);
            set_timeout(fd, SO_SNDTIMEO, 5s);
            // The request itself does not matter; its end does.
            std::string request;
            char buffer[1024];
            // Searches everything received so far, because the blank line that ends the request
            // can be split between two reads.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // Taken only after the request is in, so a slow client does not hold up dispatch(). It
            // then covers both sending the preamble and joining the list; otherwise a header could
            // be added in between and this client would never get it.
            std::lock_guard lock(mutex);
            // There is no Content-Length: the body lasts until the connection closes.
            static const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
            std::vector<std::uint8_t> start(reply.begin(), reply.end());
            start.insert(start.end(), preamble.begin(), preamble.end());
            // A client that comes after the end, or whose request never got complete, is closed
            // without being counted.
            if (ended || request.find("\r\n\r\n") == std::string::npos || !send_all(fd, start)) {
                ::close(fd);
                continue;
            }
            // The other fields keep their defaults, so the client first waits for a key frame.
            clients.push_back(Client{fd});
            ++served;
            changed.notify_all();
        }
    }
};

Result<std::unique_ptr<Broadcast>> Broadcast::start(Options options)
{
    const auto ffmpeg = real_tool("ffmpeg");
    if (ffmpeg.empty()) {
        return Error{"ffmpeg is not on PATH", std::make_error_code(std::errc::no_such_file_or_directory)};
    }
    auto relay = std::make_unique<Relay>();

    relay->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so the system picks a free one and getsockname() reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The chain stops at the first call that fails, so errno still belongs to that call.
    if (relay->listener.get() < 0 ||
        ::bind(relay->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(relay->listener.get(), 16) != 0 ||
        ::getsockname(relay->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return error_from_errno("Cannot listen for the broadcast", errno);
    }
    relay->port = ntohs(address.sin_port);

    int fds[2];
    if (const int err = platform::open_pipe(fds); err != 0) {
        return error_from_errno("Cannot make the encoder's pipe", err);
    }
    relay->encoder_output.reset(fds[0]);
    platform::Fd write_end(fds[1]);
    std::vector<std::string> argv{ffmpeg.string(),
                                  "-nostdin",
                                  "-loglevel",
                                  "error",
                                  "-re",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=size=" + options.size + ":rate=25",
                                  "-re",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440"};
    if (options.duration.count() > 0) {
        // Placed after both inputs, -t limits the output, audio and video together.
        argv.insert(argv.end(), {"-t", std::to_string(options.duration.count())});
    }
    // At 25 frames a second, a fixed interval of 25 with scene-cut detection off puts a key frame
    // exactly one second after the last, which bounds how long a new client waits.
    argv.insert(argv.end(),
                {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25", "-keyint_min", "25",
                 "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "flv", "pipe:1"});
    process::SpawnOptions spawn;
    spawn.output = write_end.get();
    auto encoder = process::Child::spawn(argv, spawn);
    // This process must give up its own write end: while it stayed open, the pipe would not report
    // its end after the encoder exits and the reader would block.
    write_end.reset();
    if (!encoder) {
        return encoder.error();
    }
    relay->encoder = std::move(encoder).value();

    // Stays valid when the unique_ptr moves into the Broadcast, since the Relay itself does not
    // move.
    Relay* raw = relay.get();
    relay->reader = std::thread([raw] { raw->read_stream(); });
    relay->acceptor = std::thread([raw] { raw->accept_clients(); });
    // Built before the wait so that the failure return below also runs the destructor, which ends
    // the encoder and joins both threads.
    std::unique_ptr<Broadcast> broadcast(new Broadcast(std::move(relay)));
    {
        std::unique_lock lock(raw->mutex);
        // An early end stops the wait too. The second test looks at the key frame alone, so a very
        // short broadcast that is already over still counts as started.
        if (!raw->changed.wait_for(lock, 20s, [raw] { return raw->key_frame_seen || raw->ended; }) ||
            !raw->key_frame_seen) {
            return Error{"the broadcast's encoder gave no key frame", {}};
        }
    }
    return broadcast;
}

Broadcast::Broadcast(std::unique_ptr<Relay> relay) : relay_(std::move(relay)) {}

Broadcast::~Broadcast()
{
    // Lets the accepting thread leave its loop; the reading thread leaves when the encoder's end
    // closes the pipe. Both must be finished before the Relay goes.
    relay_->stopping = true;
    if (!relay_->encoder->ended()) {
        (void)relay_->encoder->terminate();
        // Kills the encoder if no exit was seen within five seconds, as the join below depends on
        // it being gone.
        if (!relay_->encoder->wait_for(5s).value_or(std::nullopt)) {
            (void)relay_->encoder->kill();
        }
    }
    if (relay_->reader.joinable()) {
        relay_->reader.join();
    }
    if (relay_->acceptor.joinable()) {
        relay_->acceptor.join();
    }
    // Runs after the joins, when no thread can add another client.
    relay_->close_all();
}

std::string Broadcast::url() const
{
    return "http://127.0.0.1:" + std::to_string(relay_->port) + "/live.flv";
}

bool Broadcast::on_air() const
{
    std::lock_guard lock(relay_->mutex);
    return relay_->key_frame_seen && !relay_->ended;
}

double Broadcast::seconds_broadcast() const
{
    std::lock_guard lock(relay_->mutex);
    // The divisor is a double, so 2500 ms gives 2.5 and not 2.
    return relay_->latest / 1000.0;
}

void Broadcast::drop_clients()
{
    relay_->close_all();
}

void Broadcast::stall_clients()
{
    std::lock_guard lock(relay_->mutex);
    for (auto& client : relay_->clients) {
        // Marks only the clients in the list now; those accepted later start with the flag off.
        client.stalled = true;
    }
}

int Broadcast::clients_served() const
{
    std::lock_guard lock(relay_->mutex);
    return relay_->served;
}

bool Broadcast::wait_for_clients(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(relay_->mutex);
    // Counts from the start of the broadcast, so to see a reconnect after one client was dropped,
    // wait for 2. False means the time ran out first.
    return relay_->changed.wait_for(lock, timeout, [&] { return relay_->served >= count; });
}

bool Broadcast::wait_for_end(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(relay_->mutex);
    return relay_->changed.wait_for(lock, timeout, [&] { return relay_->ended; });
}

}  // namespace orvella::test
