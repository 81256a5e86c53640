#include "core/platform/piped_child.hpp"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "core/platform/windows_spawn.hpp"

namespace orvella::platform {
namespace {

constexpr std::size_t MAX_ERROR_BYTES = std::size_t{64} * 1024;
constexpr DWORD CHUNK = 65536;

// Our end of one of the child's standard streams. It does overlapped I/O so
// that one thread can wait on all three against the deadline, as poll does
// on POSIX. At most one operation is in flight, and it is cancelled and
// waited for before the buffer or the handle goes away.
class Stream final {
public:
    Stream() = default;
    ~Stream() { close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Stream(Stream&&) = delete;
    Stream& operator=(Stream&&) = delete;

    // Creates the pipe and gives back the child's end, inheritable.
    Result<win::Handle> open(bool child_reads);
    [[nodiscard]] bool is_open() const { return static_cast<bool>(pipe_); }
    [[nodiscard]] bool pending() const { return pending_; }
    [[nodiscard]] HANDLE event() const { return event_.get(); }
    [[nodiscard]] bool finished() const { return pending_ && WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }

    // Start a read into the buffer, or a write of the first part of `data`.
    // False when the other end is gone.
    bool start_read();
    bool start_write(std::string_view data);
    // The bytes moved by the finished operation; nothing when the other end is gone.
    std::optional<DWORD> finish();
    [[nodiscard]] std::string_view received(DWORD size) const { return {buffer_.data(), size}; }
    void close();

private:
    bool begun(BOOL done);

    win::Handle pipe_;
    win::Handle event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    std::vector<char> buffer_;
};

Result<win::Handle> Stream::open(bool child_reads)
{
    static std::atomic<unsigned long> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\orvella-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
    // Anonymous pipes cannot do overlapped I/O, so this is a named pipe with
    // one instance; creating it fails if anyone else already holds the name.
    const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    win::Handle ours(CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                      CHUNK, CHUNK, 0, nullptr));
    if (!ours) {
        return win::last_error("cannot create a pipe");
    }
    // The same rights as the ends of an anonymous pipe.
    const DWORD access = child_reads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win::Handle theirs(CreateFileW(name.c_str(), access, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!theirs) {
        return win::last_error("cannot create a pipe");
    }
    win::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        return win::last_error("cannot create a pipe");
    }
    pipe_ = std::move(ours);
    event_ = std::move(event);
    buffer_.resize(child_reads ? 0 : CHUNK);
    return theirs;
}

bool Stream::start_read()
{
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    return begun(ReadFile(pipe_.get(), buffer_.data(), CHUNK, nullptr, &overlapped_));
}

bool Stream::start_write(std::string_view data)
{
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    const auto size = static_cast<DWORD>(std::min<std::size_t>(data.size(), CHUNK));
    return begun(WriteFile(pipe_.get(), data.data(), size, nullptr, &overlapped_));
}

bool Stream::begun(BOOL done)
{
    if (!done && GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    // Done at once or not, the event is set when it is, and finish() reads the result.
    pending_ = true;
    return true;
}

std::optional<DWORD> Stream::finish()
{
    pending_ = false;
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe_.get(), &overlapped_, &moved, FALSE)) {
        return std::nullopt;  // broken pipe: the child has closed its end (or stopped reading)
    }
    return moved;
}

void Stream::close()
{
    if (pending_) {
        CancelIoEx(pipe_.get(), &overlapped_);
        DWORD moved = 0;
        GetOverlappedResult(pipe_.get(), &overlapped_, &moved, TRUE);
        pending_ = false;
    }
    pipe_.reset();
    event_.reset();
}

}  // namespace

Result<PipedOutput> run_piped(const PipedRun& run)
{
    if (run.argv.empty()) {
        return Error{"no program to run"};
    }
    Stream in;
    Stream out;
    Stream err;
    auto in_child = in.open(true);
    if (!in_child) {
        return in_child.error();
    }
    auto out_child = out.open(false);
    if (!out_child) {
        return out_child.error();
    }
    auto err_child = err.open(false);
    if (!err_child) {
        return err_child.error();
    }
    auto spawned = piped::start(run, in_child.value().get(), out_child.value().get(), err_child.value().get());
    if (!spawned) {
        return spawned.error();
    }
    process::Child& child = *spawned.value();
    // Only the child's copies are left, so each pipe ends when the child closes it.
    in_child.value().reset();
    out_child.value().reset();
    err_child.value().reset();

    PipedOutput output;
    std::size_t written = 0;
    if (run.input.empty()) {
        in.close();
    }
    bool timed_out = false;
    bool too_large = false;
    const auto end = std::chrono::steady_clock::now() + run.deadline;
    while (out.is_open() || err.is_open()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        // Keep one operation going on each open stream.
        if (in.is_open() && !in.pending() && !in.start_write(std::string_view(run.input).substr(written))) {
            in.close();  // the child stopped reading
        }
        for (Stream* stream : {&out, &err}) {
            if (stream->is_open() && !stream->pending() && !stream->start_read()) {
                stream->close();
            }
        }
        HANDLE events[3];
        DWORD count = 0;
        for (const Stream* stream : {&in, &out, &err}) {
            if (stream->pending()) {
                events[count++] = stream->event();
            }
        }
        if (count == 0) {
            continue;  // all closed just now
        }
        const DWORD waited =
            WaitForMultipleObjects(count, events, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 1000)));
        if (waited == WAIT_FAILED) {
            const Error failed = win::last_error("cannot wait for " + run.argv.front());
            in.close();
            out.close();
            err.close();
            piped::stop(child);
            return failed;
        }
        // Take every finished operation, not only the first one signalled.
        if (in.finished()) {
            const auto moved = in.finish();
            written += moved.value_or(0);
            if (!moved || written == run.input.size()) {
                in.close();  // end of input, or the child stopped reading
            }
        }
        for (Stream* stream : {&out, &err}) {
            if (!stream->finished()) {
                continue;
            }
            const auto moved = stream->finish();
            if (!moved) {
                stream->close();
                continue;
            }
            // A read of 0 bytes is an empty write by the child, not the end.
            if (stream == &out) {
                output.out.append(stream->received(*moved));
                if (output.out.size() > run.max_output) {
                    too_large = true;
                }
            } else {
                output.err.append(stream->received(*moved));
                if (output.err.size() > MAX_ERROR_BYTES) {
                    output.err.erase(0, output.err.size() - MAX_ERROR_BYTES);
                }
            }
        }
        if (too_large) {
            break;
        }
    }
    in.close();
    out.close();
    err.close();
    const piped::Ended ended = too_large   ? piped::Ended::too_much_output
                               : timed_out ? piped::Ended::out_of_time
                                           : piped::Ended::outputs_closed;
    return piped::finish(run, child, ended, std::move(output), end);
}

}  // namespace orvella::platform
