// The monitor with its real parts. Part 1: ten recordings of local live
// streams at once — this process's own CPU time (getrusage RUSAGE_SELF, so
// the ffmpeg children are left out) and resident memory while they run, and
// the time from stop_all_recordings until every recording is saved. Part 2:
// one poll pass over 500 monitored creators against the local fake site, per
// creator, against one bare live check measured in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "core/capture/tiktok.hpp"
#include "core/monitor/monitor.hpp"
#include "core/monitor/monitor_ports.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/credentials.hpp"
#include "core/services/logging.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "support/fake_video_site.hpp"
#include "support/live_stream.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace orvella;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int RECORDINGS = 10;
constexpr auto MEASURE_WINDOW = 10s;
// The number 500 is repeated in the printed labels, and the last name, viewer499, in the check at
// the end of measure_pass; change them together.
constexpr int PASS_CREATORS = 500;
constexpr int BARE_CHECKS = 100;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system time of all threads in this process. The fake site runs in-process, so its
// share is included.
double own_cpu_seconds()
{
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(self.ru_utime) + s(self.ru_stime);
}

// Resident memory now, in MiB (VmRSS of /proc/self/status).
double resident_mib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    // Each round reads the first word of a line and discards the rest unless it is the wanted key.
    // A value of 51200 kB becomes 50 MiB; without such a line the result is 0.
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        std::string rest;
        std::getline(status, rest);
    }
    return 0;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Members are initialised in the order they are declared: `site` must come before `web` and `api`,
// which read its addresses, and both variables are set before the stores are created.
struct Environment {
    test::TempHome home;
    test::FakeVideoSite site;
    test::ScopedEnv web{"ORVELLA_WEB_BASE_URL", site.base_url()};
    test::ScopedEnv api{"ORVELLA_API_BASE_URL", site.api_base_url()};
    std::shared_ptr<SettingsStore> settings =
        std::make_shared<SettingsStore>(std::nullopt, std::make_shared<MemoryCredentialStore>());
    std::shared_ptr<CreatorStore> creators = std::make_shared<CreatorStore>();
    std::shared_ptr<RecordingStore> recordings = std::make_shared<RecordingStore>();
};

// The probe (no proxy) and the ffmpeg recorder, as the application has them.
MonitorOptions real_parts()
{
    MonitorOptions options;
    options.make_live_check = tiktok_live_check_factory(nullptr);
    options.make_recorder = ffmpeg_recorder_factory();
    return options;
}

// `ok` starts false, so every early return from measure_recordings is reported as a failure
// without further marking.
struct RecordingFigures {
    bool ok = false;
    double cpu_percent = 0;
    double baseline_mib = 0;
    double peak_mib = 0;
    double stop_to_saved_s = 0;
    double stop_to_wait_s = 0;
    int saved = 0;
};

RecordingFigures measure_recordings()
{
    RecordingFigures figures;
    Environment env;
    (void)env.settings->set_recordings_dir(env.home.path() / "Recordings");
    (void)env.settings->set_poll_interval_seconds(Json(5));

    // Keeps the streams alive until the function returns. Their 120 s must cover the setup, the
    // wait of up to 90 s for all recorders and the 10 s window; a stream that ended sooner would
    // cut its recording short.
    std::vector<std::unique_ptr<test::LiveStream>> streams;
    for (int i = 0; i < RECORDINGS; ++i) {
        auto stream = test::LiveStream::start({.duration = 120s});
        if (!stream) {
            std::fprintf(stderr, "live stream %d: %s\n", i, stream.error().message.c_str());
            return figures;
        }
        const std::string name = "creator" + std::to_string(i);
        env.site.set_live(name, stream.value()->url(), "Stream " + std::to_string(i));
        auto added = env.creators->add("tiktok", name);
        if (!added) {
            return figures;
        }
        streams.push_back(std::move(stream).value());
    }
    (void)env.creators->set_monitoring_all(true);

    auto monitor = std::make_shared<MonitorService>(env.creators, env.recordings, env.settings, std::nullopt,
                                                    std::nullopt, real_parts());
    std::mutex saved_mutex;
    Clock::time_point last_saved;
    int saved = 0;
    // Each save overwrites the time, so it ends up as that of the last one. It means something
    // only once `saved` is above zero.
    monitor->add_recording_listener([&](const Json&) {
        const std::lock_guard guard(saved_mutex);
        ++saved;
        last_saved = Clock::now();
    });
    // Taken with the streams, the site and the monitor already set up, so that their memory is not
    // charged to the recordings.
    figures.baseline_mib = resident_mib();

    monitor->start();
    const std::filesystem::path folder = env.home.path() / "Recordings";
    // Every capture file has data: all ten recorders run.
    const bool all_running = wait_until(
        [&] {
            int with_data = 0;
            // With the error code, a folder that does not exist yet gives an empty listing instead
            // of an exception, and the wait simply tries again.
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                if (entry.path().string().ends_with(".part.ts") && entry.file_size(error) > 16 * 1024) {
                    ++with_data;
                }
            }
            // Both tests are needed: a recording can count as active before its ffmpeg has written
            // anything, and files alone do not show that the jobs still run.
            return monitor->active_recording_count() == RECORDINGS && with_data == RECORDINGS;
        },
        90s);
    if (!all_running) {
        std::fprintf(stderr, "only %d recordings started\n", monitor->active_recording_count());
        // The recordings that did start are ended and waited for here too, before the streams and
        // the environment are destroyed.
        monitor->stop();
        monitor->stop_all_recordings();
        monitor->wait_until_recordings_done(30);
        return figures;
    }

    const double cpu_start = own_cpu_seconds();
    const auto wall_start = Clock::now();
    double peak = resident_mib();
    // Memory is sampled every 100 ms, so a shorter spike can be missed. The cost of sampling is
    // part of the CPU figure.
    while (Clock::now() - wall_start < MEASURE_WINDOW) {
        std::this_thread::sleep_for(100ms);
        peak = std::max(peak, resident_mib());
    }
    // Divided by the time that really passed, since the last sleep can overrun the window. For
    // example, 0.05 s of CPU over 10 s is 0.5 percent of one core.
    figures.cpu_percent = 100.0 * (own_cpu_seconds() - cpu_start) / seconds_since(wall_start);
    figures.peak_mib = peak;

    // The streams are still live at this point, so a running monitor could record them again.
    // Stopping it before the clock starts also keeps this call out of both stop times.
    monitor->stop();
    const auto stop_start = Clock::now();
    monitor->stop_all_recordings();
    const bool done = monitor->wait_until_recordings_done(60);
    figures.stop_to_wait_s = seconds_since(stop_start);
    {
        const std::lock_guard guard(saved_mutex);
        figures.saved = saved;
        figures.stop_to_saved_s = std::chrono::duration<double>(last_saved - stop_start).count();
    }
    // Exactly ten, not at least ten: an extra save would mean that a recording broke off and was
    // started again during the run.
    figures.ok = done && figures.saved == RECORDINGS;
    // Lets the monitor finish its own work, for up to 30 s, while the environment it uses still
    // exists.
    wait_until([&] { return !monitor->is_running(); }, 30s);
    return figures;
}

struct PassFigures {
    bool ok = false;
    double bare_ms = 0;
    double per_creator_ms = 0;
};

// All creators are offline, so no check leads to a recording and the pass costs little beyond the
// checks themselves.
PassFigures measure_pass()
{
    PassFigures figures;
    Environment env;
    for (int i = 0; i < PASS_CREATORS; ++i) {
        const std::string name = "viewer" + std::to_string(i);
        env.site.set_offline(name);
        if (!env.creators->add("tiktok", name)) {
            return figures;
        }
    }
    (void)env.creators->set_monitoring_all(true);

    // Same probe, same pages, no monitor around it.
    (void)TikTok().check_live("viewer0");  // warm-up: tool lookup, first connection
    const auto bare_start = Clock::now();
    // A new probe each time, so its construction is part of the bare figure. The modulo keeps the
    // names within the registered creators if BARE_CHECKS is raised above PASS_CREATORS.
    for (int i = 0; i < BARE_CHECKS; ++i) {
        TikTok probe;
        (void)probe.check_live("viewer" + std::to_string(i % PASS_CREATORS));
    }
    figures.bare_ms = 1000.0 * seconds_since(bare_start) / BARE_CHECKS;

    MonitorService monitor(env.creators, env.recordings, env.settings, std::nullopt, env.home.path() / "Recordings",
                           real_parts());
    const auto pass_start = Clock::now();
    // Called directly on a monitor that was never started, so exactly one pass is timed.
    const Status pass = monitor.poll_once();
    figures.per_creator_ms = 1000.0 * seconds_since(pass_start) / PASS_CREATORS;
    // The bare checks stop at viewer99, so a request for the last creator's page can only come
    // from the pass and shows that it got that far.
    figures.ok = pass.ok() && env.site.request_count("/@viewer499/live") >= 1;
    return figures;
}

const char* verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

}  // namespace

int main()
{
    // The probe and the jobs log every step; the figures are what matters here.
    logging::clear_root_sinks();

    // Runs first, so that the 500 creators of the pass are not yet in memory when the baseline is
    // taken.
    const RecordingFigures rec = measure_recordings();
    const PassFigures pass = measure_pass();

    // A baseline of 40 MiB and a peak of 55 MiB give 1.5 MiB per recording.
    const double growth_per_recording = (rec.peak_mib - rec.baseline_mib) / RECORDINGS;
    std::printf("%-58s %12s %12s  %s\n", "figure", "value", "target", "");
    std::printf("%-58s %12s %12s  %s\n", "------", "-----", "------", "");
    if (rec.ok) {
        std::printf("%-58s %10.3f %% %10s    %s\n", "own CPU, 10 recordings running (% of one core)", rec.cpu_percent,
                    "<= 1 %", verdict(rec.cpu_percent <= 1.0));
        std::printf("%-58s %8.1f MiB %12s\n", "resident memory before the recordings", rec.baseline_mib, "");
        std::printf("%-58s %8.1f MiB %12s\n", "resident memory while 10 recordings run (peak)", rec.peak_mib, "");
        // Shown in MiB but judged in MB, hence the factor: 1.95 MiB is about 2.04 MB and misses
        // the target.
        std::printf("%-58s %8.2f MiB %10s    %s\n", "memory growth per running recording", growth_per_recording,
                    "<= 2 MB", verdict(growth_per_recording * 1.048576 <= 2.0));
        std::printf("%-58s %10.2f s %12s\n", "stop_all_recordings -> last recording saved", rec.stop_to_saved_s, "");
        std::printf("%-58s %10.2f s %12s\n", "stop_all_recordings -> wait_until_recordings_done true",
                    rec.stop_to_wait_s, "");
    } else {
        std::printf("%-58s %12s\n", "ten concurrent recordings", "FAILED");
    }
    if (pass.ok) {
        std::printf("%-58s %9.2f ms %12s\n", "bare live check (fresh probe, offline creator)", pass.bare_ms, "");
        std::printf("%-58s %9.2f ms %12s\n", "poll pass over 500 monitored creators, per creator", pass.per_creator_ms,
                    "");
        std::printf("%-58s %11.3f %12s\n", "ratio: pass per creator / bare check", pass.per_creator_ms / pass.bare_ms,
                    "");
    } else {
        std::printf("%-58s %12s\n", "poll pass over 500 creators", "FAILED");
    }
    logging::flush_all();
    // Depends only on whether both measurements completed; a target that is NOT MET leaves the
    // status at 0.
    return rec.ok && pass.ok ? 0 : 1;
}
