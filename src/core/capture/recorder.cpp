#include "core/capture/recorder.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/config.hpp"
#include "core/services/binaries.hpp"
#include "core/services/logging.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often the capture file is looked at while ffmpeg runs.
constexpr std::chrono::milliseconds WATCH_STEP{1000};
constexpr std::chrono::milliseconds SECOND_TERMINATE_AFTER{1500};
constexpr std::size_t PROBE_OUTPUT_LIMIT = 4096;
// The capture's messages kept (errors only, so a few lines as a rule).
constexpr std::size_t CAPTURE_MESSAGES_LIMIT = std::size_t{64} << 10;

spdlog::logger& log()
{
    static const auto logger = logging::get_logger("recorder");
    return *logger;
}

double system_now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ffmpeg reads "-x" as an option and "name:rest" as a protocol; a relative
// path that looks like either is passed as "./path" so it stays a file.
std::string file_argument(const fs::path& path)
{
    std::string text = path.string();
    if (path.is_absolute() || text.empty()) {
        return text;
    }
    const auto first = text.substr(0, text.find('/'));
    if (text.front() == '-' || first.find(':') != std::string::npos) {
        return "./" + text;
    }
    return text;
}

bool has_data(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The whole text as one decimal number, blanks around it allowed, truncated toward zero.
std::optional<std::int64_t> whole_seconds(std::string_view text)
{
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        std::fabs(value) >= 9.0e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::string> capture_read_error(std::string_view messages, std::string_view stream_url)
{
    // ffmpeg takes a failed read of its input for the input's end and exits
    // with 0, after "{input}: {reason}"; a clean end says nothing.
    const std::string prefix = std::string(stream_url) + ": ";
    std::optional<std::string> reason;
    while (!messages.empty()) {
        const auto end = messages.find('\n');
        std::string_view line = messages.substr(0, end);
        messages.remove_prefix(end == std::string_view::npos ? messages.size() : end + 1);
        while (!line.empty() && is_blank(line.back())) {
            line.remove_suffix(1);
        }
        if (!stream_url.empty() && line.starts_with(prefix) && line.size() > prefix.size()) {
            // The address is left out: a stream's may carry a token.
            reason = std::string(line.substr(prefix.size()));
        }
    }
    return reason;
}

nlohmann::ordered_json RecorderResult::to_json() const
{
    nlohmann::ordered_json json;
    json["file_path"] = file_path;
    json["file_size"] = file_size;
    json["duration"] = duration;
    json["started_at"] = started_at;
    json["ended_at"] = ended_at;
    return json;
}

std::optional<RecordingPaths> recording_paths(const fs::path& output_path)
{
    if (!output_path.has_filename() || output_path.filename() == "." || output_path.filename() == "..") {
        return std::nullopt;
    }
    std::string suffix = output_path.extension().string();
    for (char& c : suffix) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    RecordingPaths paths;
    paths.target = output_path;
    if (suffix != ".mp4") {
        paths.target.replace_extension(".mp4");
    }
    paths.capture = paths.target;
    paths.capture.replace_extension(".part.ts");
    return paths;
}

std::vector<std::string> capture_arguments(const std::string& stream_url, const fs::path& capture,
                                           std::chrono::milliseconds stall_timeout)
{
    // ffmpeg takes the read time-out in microseconds.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(stall_timeout).count();
    // With -flush_packets each packet reaches the file at once: a quiet
    // stream (audio only) would otherwise grow in 256 KB steps far apart,
    // look stalled to the watchdog, and lose the most to a crash.
    return {"-hide_banner",
            "-y",
            "-nostdin",
            "-loglevel",
            "error",
            "-fflags",
            "+genpts",
            "-rw_timeout",
            std::to_string(std::max<std::int64_t>(micros, 1)),
            "-i",
            stream_url,
            "-c",
            "copy",
            "-flush_packets",
            "1",
            "-f",
            "mpegts",
            file_argument(capture)};
}

std::vector<std::string> remux_arguments(const fs::path& source, const fs::path& destination, bool adts_to_asc)
{
    std::vector<std::string> args{"-hide_banner",        "-y", "-nostdin", "-loglevel", "error", "-i",
                                  file_argument(source), "-c", "copy"};
    if (adts_to_asc) {
        args.insert(args.end(), {"-bsf:a", "aac_adtstoasc"});
    }
    args.insert(args.end(), {"-movflags", "+faststart", file_argument(destination)});
    return args;
}

std::vector<std::string> duration_arguments(const fs::path& file)
{
    return {"-v",
            "error",
            "-show_entries",
            "format=duration",
            "-of",
            "default=noprint_wrappers=1:nokey=1",
            file_argument(file)};
}

FFMPEGRecorder::FFMPEGRecorder(std::string stream_url, std::string output_path)
    : FFMPEGRecorder(std::move(stream_url), std::move(output_path), system_now)
{
}

FFMPEGRecorder::FFMPEGRecorder(std::string stream_url, std::string output_path, Clock clock)
    : stream_url_(std::move(stream_url)), output_path_(std::move(output_path)), clock_(std::move(clock))
{
    if (!clock_) {
        clock_ = system_now;
    }
}

std::optional<RecorderResult> FFMPEGRecorder::run()
{
    std::optional<RecordingPaths> paths;
    std::optional<RecorderResult> result;
    bool keep_capture = false;
    try {
        const fs::path output(output_path_);
        if (output.has_parent_path()) {
            if (auto made = config::ensure_dir(output.parent_path()); !made) {
                log().info("Error recording stream with FFMPEGRecorder: {}", made.error().message);
                return std::nullopt;
            }
        }
        paths = recording_paths(output);
        if (!paths) {
            log().info("Error recording stream with FFMPEGRecorder: {}",
                       "output path has no file name: '" + output_path_ + "'");
        } else {
            result = record(*paths, keep_capture);
        }
    } catch (const std::exception& e) {
        log().info("Error recording stream with FFMPEGRecorder: {}", e.what());
        result.reset();
    } catch (...) {
        log().info("Error recording stream with FFMPEGRecorder: {}", "unknown error");
        result.reset();
    }
    if (paths && !keep_capture) {
        std::error_code ignored;
        fs::remove(paths->capture, ignored);
    }
    return result;
}

std::optional<RecorderResult> FFMPEGRecorder::record(const RecordingPaths& paths, bool& keep_capture)
{
    const auto ffmpeg = binaries::ffmpeg_path();
    if (!ffmpeg) {
        log().info("Error recording stream with FFMPEGRecorder: {}", ffmpeg.error().message);
        return std::nullopt;
    }
    if (!ffmpeg.value()) {
        log().error("Video encoding component not found");
        return std::nullopt;
    }
    log().info("Starting TikTok stream recording → {}", paths.target.string());

    const double started = clock_();
    const CaptureEnd::Reason reason = capture(*ffmpeg.value(), paths);
    const auto ended_at = static_cast<std::int64_t>(clock_());
    const bool captured = has_data(paths.capture);
    if (on_capture_end_) {
        try {
            on_capture_end_(CaptureEnd{reason, captured});
        } catch (...) {  // NOLINT(bugprone-empty-catch): the listener's failure is its own
        }
    }

    log().info("Stream finished — remuxing to MP4.");
    if (!captured) {
        log().warn("No recording data captured");
        return std::nullopt;
    }
    if (!_remux_to_mp4(*ffmpeg.value(), paths.capture, paths.target)) {
        log().error("Failed to remux recording to MP4");
        // The capture is the only copy of the footage now.
        keep_capture = true;
        log().warn("Capture file kept: {}", paths.capture.string());
        return std::nullopt;
    }

    const auto started_at = static_cast<std::int64_t>(started);
    RecorderResult result;
    result.file_path = paths.target.string();
    result.duration = get_duration(paths.target, ended_at - started_at);
    result.started_at = started_at;
    result.ended_at = ended_at;
    std::error_code ec;
    const auto size = fs::file_size(paths.target, ec);
    if (ec) {
        log().info("Error recording stream with FFMPEGRecorder: {}",
                   error_from_code("Cannot measure " + result.file_path, ec).message);
        // The MP4 is dropped with the job; the capture must outlive it.
        keep_capture = true;
        log().warn("Capture file kept: {}", paths.capture.string());
        return std::nullopt;
    }
    result.file_size = static_cast<std::int64_t>(size);
    return result;
}

CaptureEnd::Reason FFMPEGRecorder::capture(const fs::path& ffmpeg, const RecordingPaths& paths)
{
    std::shared_ptr<process::Child> child;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(mutex_);
        if (!stop_requested_) {
            std::vector<std::string> argv{ffmpeg.string()};
            const auto args = capture_arguments(stream_url_, paths.capture, stall_timeout_);
            argv.insert(argv.end(), args.begin(), args.end());
            // A capture must not outlive the application: it would write a
            // file that nobody lists and hold the stream. Its messages say
            // whether it ended by a failed read.
            auto spawned = process::Child::spawn(argv, process::Output::Capture, process::Lifetime::EndsWithUs);
            if (spawned) {
                child_ = std::move(spawned).value();
                child = child_;
            } else {
                failure = spawned.error().message;
            }
        }
    }
    std::optional<int> code;
    std::optional<CaptureEnd::Reason> cut;
    std::string messages;
    std::thread reader;
    if (child) {
        try {
            // Read all along, so that ffmpeg never waits on a full pipe.
            reader = std::thread([child, &messages] {
                if (auto read = child->read_output(CAPTURE_MESSAGES_LIMIT)) {
                    messages = std::move(read).value();
                }
            });
        } catch (const std::exception& e) {
            failure = std::string("cannot read the encoder's messages: ") + e.what();
            end_child(*child);
        }
    }
    if (child && !failure) {
        watched_size_ = 0;
        last_growth_ = std::chrono::steady_clock::now();
        for (;;) {
            auto waited = child->wait_for(WATCH_STEP);
            if (!waited) {
                failure = waited.error().message;
                end_child(*child);  // its messages are read to their end below
                break;
            }
            if (waited.value()) {
                code = *waited.value();
                break;
            }
            if (!cut) {
                cut = watch(paths);
                if (cut) {
                    end_child(*child);
                }
            }
        }
    }

    if (reader.joinable()) {
        reader.join();
    }

    bool stopped = false;
    {
        std::lock_guard lock(mutex_);
        stopped = stop_requested_;
    }
    const std::optional<std::string> read_error =
        code == 0 && !stopped ? capture_read_error(messages, stream_url_) : std::nullopt;
    if (failure) {
        log().warn("Recording process error: {}", *failure);
    } else if (cut && !stopped) {
        // Said by the recording job, which knows whose stream it is.
    } else if (read_error && read_error->find("timed out") != std::string::npos) {
        log().warn("Stream read timed out: no data for {:g} s.", std::chrono::duration<double>(stall_timeout_).count());
    } else if (read_error) {
        log().warn("Stream read failed: {}.", *read_error);
    } else if (code == 0) {
        log().info("Stream ended by creator.");
    } else if (stopped) {
        log().info("Recording stopped by user.");
    } else {
        log().info("Encoder exited with code {}", code.value_or(-1));
    }
    if (stopped) {
        return CaptureEnd::Reason::Stopped;
    }
    return cut.value_or(CaptureEnd::Reason::Ended);
}

std::optional<CaptureEnd::Reason> FFMPEGRecorder::watch(const RecordingPaths& paths)
{
    const auto now = std::chrono::steady_clock::now();
    std::error_code ec;
    const auto size = fs::file_size(paths.capture, ec);
    if (!ec && size != watched_size_) {
        watched_size_ = size;
        last_growth_ = now;
    } else if (now - last_growth_ >= stall_limit_) {
        return CaptureEnd::Reason::Stalled;
    }
    // The remux writes about the capture's size again.
    const auto folder = paths.capture.has_parent_path() ? paths.capture.parent_path() : fs::path(".");
    const auto space = fs::space(folder, ec);
    if (!ec && space.available < watched_size_ + space_margin_) {
        log().warn("Only {} MB left in {}; ending the capture so that it can still be saved",
                   space.available / (1024ULL * 1024), folder.string());
        return CaptureEnd::Reason::LowSpace;
    }
    return std::nullopt;
}

void FFMPEGRecorder::end_child(process::Child& child)
{
    if (child.terminate()) {
        // ffmpeg takes the first signal between packets; a read that waits on
        // a silent server only gives way to a second one, after which ffmpeg
        // still closes the file properly.
        auto waited = child.wait_for(SECOND_TERMINATE_AFTER);
        if (waited && !waited.value() && child.terminate()) {
            waited = child.wait_for(std::chrono::seconds(TERMINATE_WAIT_SECONDS) - SECOND_TERMINATE_AFTER);
        }
        if (waited && waited.value()) {
            return;
        }
        if (waited && child.kill()) {
            (void)child.wait_for(std::chrono::seconds(KILL_WAIT_SECONDS));
            return;
        }
    }
    (void)child.kill();
}

void FFMPEGRecorder::stop()
{
    std::shared_ptr<process::Child> child;
    {
        std::lock_guard lock(mutex_);
        if (child_ && child_->ended()) {
            return;
        }
        stop_requested_ = true;
        if (!child_) {
            return;  // run() sees the flag and starts no child
        }
        child = child_;
    }
    log().info("Recording stop requested — stopping encoder.");
    end_child(*child);
}

std::int64_t FFMPEGRecorder::get_duration(const fs::path& file_path, std::int64_t guess)
{
    const auto ffprobe = binaries::ffprobe_path();
    if (!ffprobe || !ffprobe.value()) {
        return guess;
    }
    std::vector<std::string> argv{ffprobe.value()->string()};
    const auto args = duration_arguments(file_path);
    argv.insert(argv.end(), args.begin(), args.end());
    // A duration is a short line; anything longer is not one.
    const auto done = process::run_and_capture(argv, PROBE_OUTPUT_LIMIT, process::Lifetime::EndsWithUs);
    if (!done) {
        return guess;
    }
    return whole_seconds(done.value().output).value_or(guess);
}

bool FFMPEGRecorder::_remux_to_mp4(const fs::path& ffmpeg, const fs::path& source, const fs::path& destination)
{
    if (destination.has_parent_path()) {
        (void)config::ensure_dir(destination.parent_path());  // a failure shows in the attempts
    }
    for (const bool adts_to_asc : {false, true}) {
        std::vector<std::string> argv{ffmpeg.string()};
        const auto args = remux_arguments(source, destination, adts_to_asc);
        argv.insert(argv.end(), args.begin(), args.end());
        // The tool's messages are of no use here: they go to the null device.
        const auto done = process::run_to_end(argv, process::Lifetime::EndsWithUs);
        if (!done) {
            log().warn("Remux attempt failed: {}", done.error().message);
            continue;
        }
        if (done.value() == 0 && has_data(destination)) {
            return true;
        }
    }
    return false;
}

}  // namespace orvella
