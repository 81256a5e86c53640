// The check scheduler with 1,000 monitored creators, each check answered
// after 0.3 s, at a 60 s interval: detection latency (from "goes live" to
// the recording's first byte, median and p95), the peak of requests to the
// site in any one second, and this process's own CPU time per minute of
// monitoring (getrusage RUSAGE_SELF). Run with the ceiling 1,000 creators
// need (20 requests a second) and with the default (5), and with the old
// sequential loop (one check after another, then the interval) for
// comparison.
//
// The run is time-scaled: the scheduler's clock runs TIME_SCALE times faster
// than the wall clock, and answers and waits shrink with it, so that minutes
// of monitoring take seconds. Every figure is in the scaled (monitored) time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "core/monitor/monitor.hpp"
#include "core/monitor/monitor_ports.hpp"
#include "core/services/logging.hpp"
#include "support/bench_support.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace orvella;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr double TIME_SCALE = 10;
constexpr int CREATORS = 1000;
constexpr int INTERVAL_SECONDS = 60;
constexpr double ANSWER_SECONDS = 0.3;
constexpr int GOING_LIVE = 60;

using ScaledClock = bench::ScaledClock;

// The site: who is live since when, and every request by second.
struct Site {
    explicit Site(const ScaledClock& c) : clock(c) {}
    const ScaledClock& clock;
    std::mutex mutex;
    std::map<std::string, double> live_since;
    std::map<long, int> by_second;
    std::map<std::string, double> first_byte;
};

class Check final : public LiveCheck {
public:
    explicit Check(Site& site) : site_(site) {}
    LiveCheckResult check(const std::string& username, const SiteRequestGate& gate) override
    {
        LiveCheckResult result;
        if (gate && !gate()) {
            result.cancelled = true;
            return result;
        }
        {
            const std::lock_guard guard(site_.mutex);
            ++site_.by_second[static_cast<long>(site_.clock.seconds())];
        }
        site_.clock.sleep_for(ANSWER_SECONDS);
        const std::lock_guard guard(site_.mutex);
        if (site_.live_since.contains(username)) {
            result.live = true;
            result.stream_url = "http://127.0.0.1:9/" + username + ".flv";
        }
        return result;
    }

private:
    Site& site_;
};

double own_cpu_seconds()
{
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(self.ru_utime) + s(self.ru_stime);
}

struct Figures {
    double median = 0;
    double p95 = 0;
    int detected = 0;
    int peak = 0;
    double cpu_per_minute = 0;
};

enum class Loop { Scheduler, Sequential };

Figures run(Loop loop, int ceiling, double warmup, double span)
{
    test::TempHome home;
    test::write_file(home.data_dir() / "creators.json", bench::monitored_creators(CREATORS).dump());
    const bench::Stores stores(home.data_dir());
    const auto& [creators, recordings, settings] = stores;
    (void)settings->set_poll_interval_seconds(Json(INTERVAL_SECONDS));
    (void)settings->set_max_requests_per_second(Json(ceiling));

    const auto clock = std::make_shared<ScaledClock>(TIME_SCALE);
    Site site(*clock);
    MonitorOptions options;
    options.clock = clock;
    options.make_live_check = [&site] { return std::make_unique<Check>(site); };
    options.make_recorder = [&site](const std::string& url, const std::filesystem::path&) {
        // The fake stream address ends in "<username>.flv"; the first byte is written at once.
        const auto slash = url.rfind('/');
        const std::string username = url.substr(slash + 1, url.size() - slash - 5);
        return std::make_shared<bench::WaitingRecorder>(std::nullopt, [&site, username] {
            const std::lock_guard guard(site.mutex);
            site.first_byte.emplace(username, site.clock.seconds());
        });
    };
    MonitorService monitor(creators, recordings, settings, std::nullopt, home.path() / "Recordings", options);

    std::atomic<bool> done = false;
    std::thread sequential;
    const double cpu_before = own_cpu_seconds();
    if (loop == Loop::Scheduler) {
        monitor.start();
    } else {
        sequential = std::thread([&] {
            while (!done) {
                (void)monitor.poll_once();
                for (double slept = 0; slept < INTERVAL_SECONDS && !done; slept += 1) {
                    clock->sleep_for(1);
                }
            }
        });
    }

    // Creators go live at random moments after the warm-up.
    std::mt19937 random(42);
    std::vector<std::pair<double, std::string>> events;
    std::uniform_real_distribution<double> when(warmup, warmup + span);
    std::set<int> chosen;
    while (static_cast<int>(chosen.size()) < GOING_LIVE) {
        chosen.insert(std::uniform_int_distribution<int>(0, CREATORS - 1)(random));
    }
    for (const int i : chosen) {
        events.emplace_back(when(random), "creator" + std::to_string(i));
    }
    std::sort(events.begin(), events.end());
    for (const auto& [at, name] : events) {
        while (clock->seconds() < at) {
            std::this_thread::sleep_for(5ms);
        }
        const std::lock_guard guard(site.mutex);
        site.live_since[name] = clock->seconds();
    }
    // Long enough for the last one to be found, whatever the loop.
    const double deadline = clock->seconds() + (loop == Loop::Sequential ? CREATORS * ANSWER_SECONDS : 0) +
                            std::max<double>(INTERVAL_SECONDS, CREATORS * 1.1 / ceiling) * 2 + 10;
    while (clock->seconds() < deadline) {
        {
            const std::lock_guard guard(site.mutex);
            if (site.first_byte.size() >= events.size()) {
                break;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    const double monitored = clock->seconds();
    const double cpu = own_cpu_seconds() - cpu_before;
    done = true;
    monitor.stop();
    if (sequential.joinable()) {
        sequential.join();
    }
    monitor.stop_all_recordings();
    (void)monitor.wait_until_recordings_done(30);

    Figures figures;
    const std::lock_guard guard(site.mutex);
    std::vector<double> latencies;
    for (const auto& [name, since] : site.live_since) {
        if (const auto byte = site.first_byte.find(name); byte != site.first_byte.end()) {
            latencies.push_back(byte->second - since);
        }
    }
    figures.detected = static_cast<int>(latencies.size());
    figures.median = bench::percentile(latencies, 0.5);
    figures.p95 = bench::percentile(latencies, 0.95);
    for (const auto& [second, count] : site.by_second) {
        figures.peak = std::max(figures.peak, count);
    }
    figures.cpu_per_minute = cpu / (monitored / 60);
    return figures;
}

void print(const char* name, int ceiling, const Figures& f)
{
    std::printf("%-28s %8d %9d/%d %10.1f %10.1f %9d %14.3f\n", name, ceiling, f.detected, GOING_LIVE, f.median, f.p95,
                f.peak, f.cpu_per_minute);
}

}  // namespace

int main()
{
    logging::get_logger("monitor")->set_level(spdlog::level::warn);
    logging::get_logger("tiktok")->set_level(spdlog::level::warn);
    std::printf("%d creators, answers after %.1f s, interval %d s; time-scaled run (x%.0f): every figure is in "
                "monitored time\n",
                CREATORS, ANSWER_SECONDS, INTERVAL_SECONDS, TIME_SCALE);
    std::printf("goals: p95 detection <= interval + 10 s, peak requests/s <= ceiling, own CPU <= 0.6 s a minute "
                "(1 %% of a core)\n\n");
    std::printf("%-28s %8s %11s %10s %10s %9s %14s\n", "loop", "ceiling", "detected", "median s", "p95 s", "peak/s",
                "CPU s/minute");
    print("scheduler", 20, run(Loop::Scheduler, 20, 70, 120));
    print("scheduler (default ceiling)", 5, run(Loop::Scheduler, 5, 230, 220));
    print("old sequential loop", 20, run(Loop::Sequential, 20, 10, 360));
    return 0;
}
