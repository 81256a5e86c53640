#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/process.hpp"

namespace orvella {

// What a finished recording is: the fields the recording job copies into the library.
struct RecorderResult {
    std::string file_path;        // the target as composed from the output path (not made absolute)
    std::int64_t file_size = 0;   // bytes of the MP4 after the remux
    std::int64_t duration = 0;    // whole seconds: ffprobe's answer, else the wall-clock estimate
    std::int64_t started_at = 0;  // epoch seconds just before the capture started
    std::int64_t ended_at = 0;    // epoch seconds just after the capture ended

    // {"file_path", "file_size", "duration", "started_at", "ended_at"}, in that order.
    [[nodiscard]] nlohmann::ordered_json to_json() const;
};

// The MP4 target and its capture file, derived from the output path: the
// last suffix becomes ".mp4" unless it already is one (in any letter case),
// and the capture file is the target with ".part.ts" instead.
struct RecordingPaths {
    std::filesystem::path target;
    std::filesystem::path capture;
};
std::optional<RecordingPaths> recording_paths(const std::filesystem::path& output_path);

// The argument lists after the tool's own path.
// How long the capture waits for the next bytes of the stream before it ends
// on its own. Without it a connection that goes silent without closing would
// keep the creator "recording" for good, and its next stream would be missed.
inline constexpr std::chrono::milliseconds CAPTURE_STALL_TIMEOUT{15'000};

std::vector<std::string> capture_arguments(const std::string& stream_url, const std::filesystem::path& capture,
                                           std::chrono::milliseconds stall_timeout = CAPTURE_STALL_TIMEOUT);
std::vector<std::string> remux_arguments(const std::filesystem::path& source, const std::filesystem::path& destination,
                                         bool adts_to_asc);
std::vector<std::string> duration_arguments(const std::filesystem::path& file);

// Why ffmpeg stopped reading the stream, from its messages ("Connection timed
// out", "Input/output error"), without the stream's address; nothing after a
// clean end. ffmpeg exits with 0 either way.
std::optional<std::string> capture_read_error(std::string_view messages, std::string_view stream_url);

// How a capture ended, told before the remux starts: the recording job lets
// the next part of a live begin while this one is still being saved.
struct CaptureEnd {
    enum class Reason {
        Ended,     // ffmpeg exited by itself: the stream ended, broke or could not be read
        Stopped,   // stop() was called
        Stalled,   // no data for the stall limit: ended by the watchdog
        LowSpace,  // the disk had no room left for the remux: ended to save what came
    };
    Reason reason = Reason::Ended;
    bool has_data = false;  // the capture file holds bytes
};
using CaptureEndListener = std::function<void(const CaptureEnd&)>;

// How long a capture may go without growing while ffmpeg still runs.
inline constexpr std::chrono::seconds CAPTURE_STALL_LIMIT{20};
// Room kept free beyond the capture's own size, which the remux needs again.
inline constexpr std::uint64_t REMUX_SPACE_MARGIN = 32ULL * 1024 * 1024;

// Records one live stream into one MP4: ffmpeg copies the stream into an
// MPEG-TS capture file (readable however it is cut off), which is then
// remuxed into the MP4 and measured with ffprobe.
//
// run() blocks on the calling thread; stop() may come from any other thread
// at any time, more than once.
class FFMPEGRecorder final {
public:
    // Seconds since the epoch, with fraction.
    using Clock = std::function<double()>;

    static constexpr int TERMINATE_WAIT_SECONDS = 10;
    static constexpr int KILL_WAIT_SECONDS = 5;

    FFMPEGRecorder(std::string stream_url, std::string output_path);
    FFMPEGRecorder(std::string stream_url, std::string output_path, Clock clock);

    // Records, remuxes and measures. Nothing when there is no usable
    // recording. Throws nothing. Call once.
    std::optional<RecorderResult> run();

    // Ends the capture early: terminate, then kill if the child has not
    // ended after 10 seconds. Returns when the child has ended or the waits
    // have run out (about 15 seconds at most).
    void stop();

    // Replaces CAPTURE_STALL_TIMEOUT for this recorder; call before run().
    void set_stall_timeout(std::chrono::milliseconds timeout) { stall_timeout_ = timeout; }
    // Replaces CAPTURE_STALL_LIMIT (the watchdog's); call before run().
    void set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ = limit; }
    // Replaces REMUX_SPACE_MARGIN: the capture ends once the free space of its
    // folder falls below its own size plus this; call before run().
    void set_space_margin(std::uint64_t bytes) { space_margin_ = bytes; }
    // Called on the thread of run() once the capture child has ended, before
    // the remux; call before run().
    void set_capture_end_listener(CaptureEndListener listener) { on_capture_end_ = std::move(listener); }

    // Whole seconds of a media file by ffprobe, or `guess` when they cannot be had.
    static std::int64_t get_duration(const std::filesystem::path& file_path, std::int64_t guess);

    // Remuxes a capture into an MP4 (attempt 1, then attempt 2 with the ADTS
    // to MP4 audio filter); true when one left a non-empty file.
    static bool _remux_to_mp4(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                              const std::filesystem::path& destination);

    [[nodiscard]] const std::string& stream_url() const { return stream_url_; }
    [[nodiscard]] const std::string& output_path() const { return output_path_; }

private:
    std::optional<RecorderResult> record(const RecordingPaths& paths, bool& keep_capture);
    // Starts the capture child unless a stop came first; waits for its end,
    // watching the capture file meanwhile. Says how it ended.
    CaptureEnd::Reason capture(const std::filesystem::path& ffmpeg, const RecordingPaths& paths);
    // What the capture child is doing wrong now, if anything: no growth for
    // the stall limit, or no room for the remux.
    std::optional<CaptureEnd::Reason> watch(const RecordingPaths& paths);
    // Terminate, wait, then kill: the way stop() and the watchdog end a capture.
    static void end_child(process::Child& child);

    std::string stream_url_;
    std::string output_path_;
    Clock clock_;
    std::chrono::milliseconds stall_timeout_ = CAPTURE_STALL_TIMEOUT;
    std::chrono::milliseconds stall_limit_ = CAPTURE_STALL_LIMIT;
    std::uint64_t space_margin_ = REMUX_SPACE_MARGIN;
    CaptureEndListener on_capture_end_;
    // The watchdog's view of the capture file.
    std::uintmax_t watched_size_ = 0;
    std::chrono::steady_clock::time_point last_growth_{};

    std::mutex mutex_;  // the stop flag and the child handle
    bool stop_requested_ = false;
    std::shared_ptr<process::Child> child_;
};

}  // namespace orvella
