// The Creators screen while the monitor finds 1,000 creators live one after
// another and their recordings end again: every row changes status twice,
// hundreds of changes a second, from the check and recording threads. A
// 10 ms timer on the UI thread measures how late the event loop runs it
// (p50, p99, worst; goal p99 <= 50 ms), offscreen. Time-scaled: the
// monitor's clock runs TIME_SCALE times faster than the wall clock, so that
// its ceiling of 50 requests a second gives a storm of status changes.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "core/monitor/monitor.hpp"
#include "core/monitor/monitor_ports.hpp"
#include "core/services/json_store.hpp"
#include "core/services/logging.hpp"
#include "gui/screens/creators.hpp"
#include "gui/theme.hpp"
#include "support/bench_support.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace orvella;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr double TIME_SCALE = 20;
constexpr int CREATORS = 1000;
constexpr auto RUN = 8s;

std::atomic<int> checks = 0;

class AlwaysLive final : public LiveCheck {
public:
    LiveCheckResult check(const std::string& username, const SiteRequestGate& gate) override
    {
        LiveCheckResult result;
        if (gate && !gate()) {
            result.cancelled = true;
            return result;
        }
        ++checks;
        result.live = true;
        result.stream_url = "http://127.0.0.1:9/" + username + ".flv";
        return result;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    gui::apply_theme(application);
    for (const char* name : {"monitor", "recording_job", "recorder"}) {
        logging::get_logger(name)->set_level(spdlog::level::err);
    }

    test::TempHome home;
    (void)write_json_file(home.data_dir() / "creators.json", bench::monitored_creators(CREATORS));
    const bench::Stores stores(home.data_dir());
    const auto& [creators, recordings, settings] = stores;
    (void)settings->set_max_requests_per_second(Json(50));
    MonitorOptions options;
    options.clock = std::make_shared<bench::ScaledClock>(TIME_SCALE);
    options.checks_at_once = 16;
    options.make_live_check = [] { return std::make_unique<AlwaysLive>(); };
    options.make_recorder = [](const std::string&, const std::filesystem::path&) {
        // Ends by itself after a moment, leaving nothing to save.
        return std::make_shared<bench::WaitingRecorder>(100ms);
    };
    MonitorService monitor(creators, recordings, settings, std::nullopt, home.path() / "Recordings", options);
    std::atomic<int> published = 0;
    monitor.add_status_listener([&published](const std::string&, const std::string&) { ++published; });

    QWidget window;
    window.resize(1100, 720);
    auto* screen = new gui::CreatorsScreen(&window, *creators, monitor, [](const QUrl&) { return true; });
    screen->resize(1100, 656);
    window.show();

    std::vector<double> lateness_ms;
    QElapsedTimer since_tick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (since_tick.isValid()) {
            lateness_ms.push_back(std::max(0.0, static_cast<double>(since_tick.nsecsElapsed()) / 1e6 - 10.0));
        }
        since_tick.start();
    });
    // Measured once the window has been shown and laid out.
    QTimer::singleShot(300, &application, [&] {
        tick.start();
        monitor.start();
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(RUN), &application,
                           &QApplication::quit);
    });
    const auto batches_before = screen->status_batches();
    application.exec();
    monitor.stop();
    monitor.stop_all_recordings();
    (void)monitor.wait_until_recordings_done(30);

    const double seconds = std::chrono::duration<double>(RUN).count();
    std::printf("%d creators, %.0f s offscreen, monitor clock x%.0f (time-scaled)\n", CREATORS, seconds, TIME_SCALE);
    std::printf("%-34s %10d\n", "live checks", checks.load());
    std::printf("%-34s %10.0f\n", "status changes per second", published.load() / seconds);
    std::printf("%-34s %10.1f\n", "row batches per second",
                static_cast<double>(screen->status_batches() - batches_before) / seconds);
    std::printf("%-34s %10.2f\n", "10 ms timer lateness p50 (ms)", bench::percentile(lateness_ms, 0.5));
    std::printf("%-34s %10.2f   goal <= 50\n", "10 ms timer lateness p99 (ms)", bench::percentile(lateness_ms, 0.99));
    std::printf("%-34s %10.2f\n", "10 ms timer lateness worst (ms)", bench::percentile(lateness_ms, 1.0));
    return 0;
}
