// Remuxing a 1 GB capture into an MP4, against copying the same file.
//
// The capture is made quickly: a 20-second H.264/AAC clip at about 6.5 Mbit/s
// (a busy live stream) is stream-copied in a loop until it passes 1 GB. Each
// round copies the capture through a 1 MiB buffer (read and write, as a
// plain copy program does) and remuxes it with the recorder's own remux; a
// third step remuxes without "+faststart" to show what moving the index to
// the front of the file costs.
// Before each step the capture is dropped from the page cache, and each
// step's time includes flushing its output to disk, so that no step pays for
// the previous one's write-back. Other programs' disk traffic only ever adds
// time, so the verdict compares the fastest round of each step; the medians
// are printed beside it. Everything is deleted at the end.
//
//   ORVELLA_BENCH_DIR     where to put the files (default: the temp folder)
//   ORVELLA_BENCH_ROUNDS  rounds to run (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/capture/recorder.hpp"
#include "core/platform/process.hpp"
#include "core/services/binaries.hpp"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr std::uintmax_t CAPTURE_BYTES = 1'000'000'000;
constexpr double TARGET_RATIO = 1.5;

struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        const char* base = std::getenv("ORVELLA_BENCH_DIR");
        std::string pattern =
            ((base != nullptr && *base != '\0') ? fs::path(base) : fs::temp_directory_path()) / "orvella-remux-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

bool run_ffmpeg(const fs::path& ffmpeg, std::vector<std::string> args)
{
    args.insert(args.begin(), ffmpeg.string());
    const auto done = orvella::process::run_and_capture(args);
    if (!done || done.value().exit_code != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", done ? done.value().output.c_str() : done.error().message.c_str());
        return false;
    }
    return true;
}

// A plain user-space copy, the baseline.
bool copy_through_buffer(const fs::path& from, const fs::path& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(1 << 20);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    if (in >= 0) {
        ::close(in);
    }
    if (out >= 0) {
        ok = ::close(out) == 0 && ok;
    }
    return ok;
}

// Writes a file's dirty pages to disk; with `evict`, also drops it from the cache.
bool settle(const fs::path& path, bool evict)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    if (evict) {
        ok = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && ok;
    }
    ::close(fd);
    return ok;
}

template <class Step> double timed(Step&& step, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = step();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main()
{
    const auto found = orvella::binaries::ffmpeg_path();
    if (!found || !found.value()) {
        std::fprintf(stderr, "remux_bench: ffmpeg not found\n");
        return 1;
    }
    const fs::path ffmpeg = *found.value();
    const char* rounds_text = std::getenv("ORVELLA_BENCH_ROUNDS");
    const int rounds = std::max(1, rounds_text != nullptr ? std::atoi(rounds_text) : 3);

    ScratchDir dir;
    if (dir.path.empty()) {
        std::fprintf(stderr, "remux_bench: cannot make a scratch folder\n");
        return 1;
    }
    const fs::path clip = dir.path / "clip.ts";
    const fs::path capture = dir.path / "capture.part.ts";
    const fs::path copy = dir.path / "copy.ts";
    const fs::path mp4 = dir.path / "capture.mp4";

    bool ok = run_ffmpeg(ffmpeg, {"-hide_banner",
                                  "-nostdin",
                                  "-loglevel",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc2=size=640x360:rate=30,noise=alls=30:allf=t",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:sample_rate=48000",
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "ultrafast",
                                  "-b:v",
                                  "6M",
                                  "-maxrate",
                                  "6M",
                                  "-bufsize",
                                  "12M",
                                  "-c:a",
                                  "aac",
                                  "-b:a",
                                  "128k",
                                  "-t",
                                  "20",
                                  "-f",
                                  "mpegts",
                                  clip.string()});
    if (!ok) {
        return 1;
    }
    const auto clip_bytes = fs::file_size(clip);
    const auto loops = (CAPTURE_BYTES + clip_bytes - 1) / clip_bytes;  // copies of the clip
    const double make_seconds = timed(
        [&] {
            return run_ffmpeg(ffmpeg, {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-stream_loop",
                                       std::to_string(loops - 1), "-i", clip.string(), "-c", "copy", "-f", "mpegts",
                                       capture.string()});
        },
        ok);
    if (!ok) {
        return 1;
    }
    const auto bytes = fs::file_size(capture);
    const double megabytes = static_cast<double>(bytes) / 1e6;

    std::vector<double> copies;
    std::vector<double> remuxes;
    std::vector<double> plain_remuxes;  // reference: the same remux without moving the index
    std::uintmax_t mp4_bytes = 0;
    const auto remux_without_faststart = [&] {
        return run_ffmpeg(ffmpeg, {"-hide_banner", "-y", "-nostdin", "-loglevel", "error", "-i", capture.string(), "-c",
                                   "copy", mp4.string()});
    };
    for (int round = 0; round < rounds && ok; ++round) {
        // Rotate the order so that no step always runs on a warmer cache.
        for (int step = 0; step < 3 && ok; ++step) {
            ok = settle(capture, true);
            if (!ok) {
                break;
            }
            switch ((step + round) % 3) {
            case 0:
                copies.push_back(timed([&] { return copy_through_buffer(capture, copy) && settle(copy, false); }, ok));
                fs::remove(copy);
                break;
            case 1:
                remuxes.push_back(timed(
                    [&] { return orvella::FFMPEGRecorder::_remux_to_mp4(ffmpeg, capture, mp4) && settle(mp4, false); },
                    ok));
                mp4_bytes = ok ? fs::file_size(mp4) : 0;
                fs::remove(mp4);
                break;
            default:
                plain_remuxes.push_back(timed([&] { return remux_without_faststart() && settle(mp4, false); }, ok));
                fs::remove(mp4);
                break;
            }
        }
    }
    if (!ok) {
        std::fprintf(stderr, "remux_bench: a step failed\n");
        return 1;
    }

    const double copy_s = median(copies);
    const double remux_s = median(remuxes);
    const double ratio = remux_s / copy_s;
    std::printf("capture: %.0f MB MPEG-TS (%ju copies of a %.1f MB clip, made in %.1f s); MP4: %.0f MB; %d rounds\n",
                megabytes, static_cast<std::uintmax_t>(loops), static_cast<double>(clip_bytes) / 1e6, make_seconds,
                static_cast<double>(mp4_bytes) / 1e6, rounds);
    const double copy_min = *std::min_element(copies.begin(), copies.end());
    const double remux_min = *std::min_element(remuxes.begin(), remuxes.end());
    std::printf("rounds (s):");
    for (std::size_t i = 0; i < copies.size(); ++i) {
        std::printf(" copy %.2f, remux %.2f, without faststart %.2f;", copies[i], remuxes[i], plain_remuxes[i]);
    }
    std::printf("\n");
    std::printf("%-34s %10s %10s %10s %12s %12s\n", "step", "median s", "min s", "MB/s", "median/copy", "min/copy");
    std::printf("%-34s %10.2f %10.2f %10.0f %11.2fx %11.2fx\n", "copy (read/write, 1 MiB buffer)", copy_s, copy_min,
                megabytes / copy_s, 1.0, 1.0);
    std::printf("%-34s %10.2f %10.2f %10.0f %11.2fx %11.2fx\n", "remux to MP4 (+faststart)", remux_s, remux_min,
                megabytes / remux_s, ratio, remux_min / copy_min);
    const double plain_s = median(plain_remuxes);
    const double plain_min = *std::min_element(plain_remuxes.begin(), plain_remuxes.end());
    std::printf("%-34s %10.2f %10.2f %10.0f %11.2fx %11.2fx\n", "reference: remux without faststart", plain_s,
                plain_min, megabytes / plain_s, plain_s / copy_s, plain_min / copy_min);
    const double best_ratio = remux_min / copy_min;
    std::printf("target: remux <= %.1fx copy (fastest rounds): %.2fx, %s\n", TARGET_RATIO, best_ratio,
                best_ratio <= TARGET_RATIO ? "met" : "NOT met");
    return 0;
}
