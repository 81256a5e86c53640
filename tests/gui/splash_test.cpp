/*
 * Drives the start-up splash through its tool check, encoder download, install ping and update
 * check, and compares the status text, progress and final hand-over with what each path should
 * give. A fixture owns the window and the current splash, and records the ready callback, while
 * the backend calls are replaceable functions that the tests make quick, slow, throwing, gated or
 * hanging. Those functions share counters and gates with the test body, so these are atomic or
 * locked. The last tests use the application's default services against a local fake backend, with
 * just the tool check replaced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QEvent>
#include <QTimer>

#include "core/base/config.hpp"
#include "gui/screens/splash.hpp"
#include "gui/theme.hpp"
#include "gui_support.hpp"
#include "support/fake_backend.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace orvella::gui {
namespace {

using Clock = std::chrono::steady_clock;

// What the splash handed over, and when.
struct SplashRun {
    std::optional<UpdateInfo> handed;
    int ready_calls = 0;
    // Milliseconds from the fixture's start time to the callback; -1 means it has not run.
    long long ready_after_ms = -1;
};

// A gate the installer waits at, so the test can look at each stage.
class Gate {
public:
    // Raises the count by one and never lowers it, so a wait for a stage already reached returns
    // at once, even if the gate opened first.
    void open()
    {
        const std::lock_guard lock(mutex_);
        ++opened_;
        cv_.notify_all();
    }
    // Blocks until the gate has been opened at least this many times. After 10 seconds it returns
    // anyway without reporting it, so a test that stops early does not hold the calling thread for
    // good.
    void wait(int stage)
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return opened_ >= stage; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int opened_ = 0;
};

// Backend calls that answer at once and count themselves; the update check
// offers 1.2.0.
struct QuickBackend {
    std::atomic<int> pings{0};
    std::atomic<int> checks{0};

    // The lambdas keep a pointer to this object, so it must outlive each splash call made through
    // them.
    SplashServices services()
    {
        SplashServices s;
        s.tools_present = []() -> Result<bool> { return true; };
        s.install_tools = [](const InstallProgress&) { return InstallOutcome{true, std::nullopt}; };
        s.report_install_ping = [this] { ++pings; };
        s.check_update = [this](std::string_view current) {
            ++checks;
            UpdateInfo info;
            // Echoes the version it was asked about, as a real reply would relate to the caller's
            // version.
            info.current_version = std::string(current);
            info.latest_version = "1.2.0";
            info.update_available = true;
            return info;
        };
        return s;
    }
};

class Splash : public ::testing::Test {
protected:
    // Builds and shows a splash and stores it over the previous pointer without deleting that one.
    // A test that calls this more than once has to delete the old splash and reset the run record
    // itself.
    SplashScreen* make(SplashServices services)
    {
        // Taken before construction, so the measured time covers at least the whole life of the
        // splash and can be held against its minimum display time.
        started = Clock::now();
        splash = new SplashScreen(
            &window,
            [this](const UpdateInfo& info) {
                run.handed = info;
                ++run.ready_calls;
                run.ready_after_ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
            },
            std::move(services));
        splash->resize(1100, 720);
        splash->show();
        window.show();
        return splash;
    }
    // Returns at once if the callback has already run, so the run record must be fresh before each
    // new splash.
    bool wait_for_ready(int timeout_ms = 8000)
    {
        return ui_test::wait_until([this] { return run.ready_calls > 0; }, timeout_ms);
    }
    bool wait_for_status(const QString& text, int timeout_ms = 8000)
    {
        return ui_test::wait_until([&] { return splash->status_text() == text; }, timeout_ms);
    }
    // Pairs text and progress so that one comparison checks both and a failure prints both.
    [[nodiscard]] std::pair<std::string, double> shown() const
    {
        return {splash->status_text().toStdString(), splash->progress()};
    }

    QWidget window;
    SplashScreen* splash = nullptr;
    SplashRun run;
    QuickBackend quick;
    Clock::time_point started;
};

TEST_F(Splash, ToolsPresentRunsTheStepsAndHandsOverAfterTheMinimumTime)
{
    // Each call waits on its thread until the test has looked at the splash.
    Gate ping_gate;
    Gate check_gate;
    std::atomic<int> calls{0};
    SplashServices services = quick.services();
    services.report_install_ping = [&] {
        ++calls;
        ping_gate.wait(1);
    };
    // The init capture copies the quick check before the assignment replaces it; reading the
    // member inside the lambda instead would make it call itself.
    services.check_update = [&, check = services.check_update](std::string_view current) {
        ++calls;
        check_gate.wait(1);
        return check(current);
    };
    make(std::move(services));
    // No event loop has been pumped since the splash was made, so this is its initial state.
    EXPECT_EQ(splash->status_text(), QStringLiteral("Starting up\u2026"));
    EXPECT_DOUBLE_EQ(splash->progress(), 0.1);
    EXPECT_GE(splash->minimum_display_ms(), 1500);
    EXPECT_LE(splash->minimum_display_ms(), 2500);

    ASSERT_TRUE(wait_for_status(QStringLiteral("Video encoding component ready")));
    EXPECT_DOUBLE_EQ(splash->progress(), 0.3);
    // One call means the ping has begun and is held at its gate, so the splash stays at this step
    // while it is examined.
    ASSERT_TRUE(ui_test::wait_until([&] { return calls == 1; }));
    const std::pair<std::string, double> at_ping{"Starting\u2026", 0.55};
    EXPECT_EQ(shown(), at_ping);
    // Gives a check started alongside the ping time to show up; it would raise the count to 2.
    ui_test::pump(150);
    EXPECT_EQ(calls, 1) << "the update check waits for the ping";
    ping_gate.open();
    ASSERT_TRUE(ui_test::wait_until([&] { return calls == 2; }));
    const std::pair<std::string, double> at_check{"Checking for updates\u2026", 0.9};
    EXPECT_EQ(shown(), at_check);
    check_gate.open();
    ASSERT_TRUE(wait_for_ready());

    EXPECT_EQ(splash->status_text(), QStringLiteral("Ready"));
    EXPECT_DOUBLE_EQ(splash->progress(), 1.0);
    EXPECT_GE(run.ready_after_ms, splash->minimum_display_ms());
    ASSERT_TRUE(run.handed);
    EXPECT_TRUE(run.handed->update_available);
    EXPECT_EQ(run.handed->latest_version, "1.2.0");

    // Keeps the event loop turning after the hand-over, so that a second callback would be
    // counted.
    ui_test::pump(300);
    EXPECT_EQ(run.ready_calls, 1) << "the ready callback runs once";
}

TEST_F(Splash, DownloadFollowsTheInstallersProgress)
{
    Gate gate;
    SplashServices services = quick.services();
    services.tools_present = []() -> Result<bool> { return false; };
    services.install_tools = [&gate](const InstallProgress& progress) {
        progress(0.0, "Downloading ffmpeg");
        // Holds the installer after its first report; without this the next report could replace
        // the text before the test sees it.
        gate.wait(1);
        progress(0.5, "Extracting ffmpeg");
        // The gate counts openings in total, so the second stage needs the second open().
        gate.wait(2);
        progress(1.0, "Done");
        return InstallOutcome{true, std::nullopt};
    };
    make(std::move(services));

    ASSERT_TRUE(wait_for_status(QStringLiteral("Downloading ffmpeg")));
    EXPECT_NEAR(splash->progress(), 0.15, 1e-9);
    gate.open();
    ASSERT_TRUE(wait_for_status(QStringLiteral("Extracting ffmpeg")));
    // The installer's 0 to 1 is mapped onto 0.15 to 0.5 of the bar: a report of 0.5 gives 0.15 +
    // 0.175 = 0.325, and 1.0 gives 0.5, where the installed message also stands.
    EXPECT_NEAR(splash->progress(), 0.15 + 0.35 * 0.5, 1e-9);
    gate.open();
    ASSERT_TRUE(wait_for_status(QStringLiteral("Video encoding component installed")));
    EXPECT_DOUBLE_EQ(splash->progress(), 0.5);
    EXPECT_EQ(splash->status_color(), qcolor(COLORS["muted"]));
    ASSERT_TRUE(wait_for_ready());
    EXPECT_EQ(quick.pings, 1);
    EXPECT_EQ(quick.checks, 1);
}

// One way for the download step to fail, with the line expected under the fixed first line of the
// warning. A null install becomes an empty std::function, which throws std::bad_function_call if
// called.
struct FailureCase {
    const char* name;
    std::function<Result<bool>()> tools_present;
    std::function<InstallOutcome(const InstallProgress&)> install;
    const char* second_line;
};

TEST_F(Splash, FailedDownloadsWarnThenCarryOn)
{
    const auto missing = []() -> Result<bool> { return false; };
    const FailureCase cases[] = {
        {"installer error text", missing,
         [](const InstallProgress&) {
             return InstallOutcome{false, "Automatic video encoding component install is only supported on macOS "
                                          "and Windows."};
         },
         "Automatic video encoding component install is only supported on macOS and Windows."},
        {"no error text", missing,
         [](const InstallProgress&) {
             return InstallOutcome{false, std::nullopt};
         },
         "Check your internet and restart."},
        {"installer throws", missing,
         [](const InstallProgress&) -> InstallOutcome { throw std::runtime_error("zip exploded"); },
         "Check your internet and restart."},
        {"tool check fails", []() -> Result<bool> { return Error{"cannot create bin folder"}; }, nullptr,
         "Check your internet and restart."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left over from the previous case, a ready count of 1 would end the wait for ready at
        // once, and the ping count would be one too high.
        run = SplashRun{};
        quick.pings = 0;
        SplashServices services = quick.services();
        services.tools_present = c.tools_present;
        services.install_tools = c.install;
        make(std::move(services));
        const QString expected =
            QStringLiteral("Could not download video encoding component.\n") + QString::fromUtf8(c.second_line);
        ASSERT_TRUE(wait_for_status(expected));
        EXPECT_EQ(splash->status_color(), qcolor(COLORS["warning"]));
        // The bar stands where a successful install leaves it, so later steps continue from the
        // same point.
        EXPECT_DOUBLE_EQ(splash->progress(), 0.5);
        // Read once the warning has been seen, slightly after it appeared, so the measured span
        // can fall short of the real pause but not exceed it by that delay.
        const auto warned = Clock::now();
        ASSERT_TRUE(wait_for_status(QStringLiteral("Starting\u2026"))) << "start-up goes on to the ping";
        // The warning stays up for its pause before the ping.
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - warned).count(), 1500);
        ASSERT_TRUE(wait_for_ready());
        EXPECT_EQ(quick.pings, 1);
        // The next make() overwrites the pointer, so without this the old splash would live on
        // beside the new one.
        delete splash;
    }
}

// Both calls throw, and the splash still has to hand over a result: the running version with no
// update on offer.
TEST_F(Splash, BackendFailuresNeverStopStartUp)
{
    SplashServices services = quick.services();
    services.report_install_ping = [] { throw std::runtime_error("no network"); };
    services.check_update = [](std::string_view) -> UpdateInfo { throw std::runtime_error("bad json"); };
    make(std::move(services));
    ASSERT_TRUE(wait_for_ready());
    ASSERT_TRUE(run.handed);
    EXPECT_FALSE(run.handed->update_available);
    EXPECT_EQ(run.handed->current_version, config::APP_VERSION);
    EXPECT_EQ(splash->status_text(), QStringLiteral("Ready"));
}

TEST_F(Splash, SlowBackendHandsOverRightAfterTheCheck)
{
    SplashServices services = quick.services();
    std::atomic<long long> check_returned_ms{0};
    services.check_update = [&](std::string_view current) {
        // Longer than the 2500 ms upper limit that the first test puts on the minimum display
        // time, so that time has run out before the check returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(2700));
        check_returned_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        UpdateInfo info;
        info.current_version = std::string(current);
        return info;
    };
    make(std::move(services));
    ASSERT_TRUE(wait_for_ready(10000));
    EXPECT_GT(check_returned_ms.load(), splash->minimum_display_ms());
    // Handed over from the next turn of the event loop, with no extra wait.
    EXPECT_LT(run.ready_after_ms - check_returned_ms.load(), 1000);
}

TEST_F(Splash, DownloadReportsArePublishedWhole)
{
    DownloadProgress progress;
    progress.report(2.0, "over");
    EXPECT_DOUBLE_EQ(progress.snapshot().fraction, 1.0);
    // NaN compares false with every bound, so an ordinary clamp would let it through; the report
    // has to turn it into 0.
    progress.report(std::nan(""), "nan");
    EXPECT_DOUBLE_EQ(progress.snapshot().fraction, 0.0);

    std::atomic<bool> torn{false};
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            const auto snapshot = progress.snapshot();
            // Text and fraction must agree: "quarter" with 0.75 gives true != false and counts as
            // torn. The earlier "nan" report with 0.0 gives false on both sides and passes. 0.25
            // is exact in binary, so == is reliable here.
            if ((snapshot.message == "quarter") != (snapshot.fraction == 0.25)) {
                torn = true;
            }
        }
    });
    for (int i = 0; i < 20000; ++i) {
        // Both choices use the same i, so the writer only ever publishes the two matching pairs.
        progress.report(i % 2 == 0 ? 0.25 : 0.75, i % 2 == 0 ? "quarter" : "three quarters");
    }
    reader.join();
    EXPECT_FALSE(torn);
    progress.reset();
    EXPECT_EQ(progress.snapshot().message, "");
}

// The application's own services against a local backend.
TEST_F(Splash, AsksTheBackendForUpdatesAndPings)
{
    orvella::test::TempHome home;
    orvella::test::FakeBackend backend;
    const auto api = backend.use_as_api();
    backend.set_version_reply(orvella::test::FakeReply::json({
        {"ok", true},
        {"update_available", true},
        {"latest_version", "1.4.0"},
        {"download_url", "https://example.org/get"},
        {"message", "Faster start"},
    }));
    SplashServices services = default_splash_services();
    // Replaces just the tool check, so no download starts and the ping and update check stay the
    // application's own.
    services.tools_present = []() -> Result<bool> { return true; };
    make(std::move(services));
    ASSERT_TRUE(wait_for_ready());
    ASSERT_TRUE(run.handed);
    EXPECT_TRUE(run.handed->update_available);
    EXPECT_EQ(run.handed->latest_version, "1.4.0");
    // Compared as optionals, so a missing value fails the expectation instead of being
    // dereferenced.
    EXPECT_EQ(run.handed->download_url, std::optional<std::string>("https://example.org/get"));
    EXPECT_EQ(run.handed->message, std::optional<std::string>("Faster start"));
    EXPECT_EQ(backend.ping_bodies().size(), 1U);
    const auto version_calls = backend.requests_to("/api/version");
    // Has to stop the test on a mismatch, because front() on an empty vector is undefined.
    ASSERT_EQ(version_calls.size(), 1U);
    EXPECT_EQ(version_calls.front().param("current"), config::APP_VERSION);
}

// Counts what the event loop does for the splash: its paints, and a timer's ticks.
class Heartbeat final : public QObject {
public:
    explicit Heartbeat(QWidget* watched)
    {
        watched->installEventFilter(this);
        connect(&timer_, &QTimer::timeout, this, [this] { ++ticks; });
        timer_.start(20);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // The base version returns false, which lets the event go on to the splash; returning true
        // would swallow its paints.
        return QObject::eventFilter(watched, event);
    }
    int ticks = 0;
    int paints = 0;

private:
    QTimer timer_;
};

struct HangCase {
    const char* name;
    bool ping_hangs;  // else the update check hangs
    // 0 when the ping hangs, because the splash gives up before it reaches the check; 1 when the
    // check itself is the call that hangs.
    std::size_t version_requests;
};

// A backend that accepts and never answers: the window goes on answering
// while the call waits, and the splash goes on without it once the bound
// has run out.
TEST_F(Splash, AHangingBackendNeitherFreezesNorHoldsTheSplash)
{
    const HangCase cases[] = {
        {"install ping hangs", true, 0},
        {"update check hangs", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvella::test::TempHome home;
        orvella::test::FakeBackend backend;
        const auto api = backend.use_as_api();
        const std::string hung_path = c.ping_hangs ? "/api/install/ping" : "/api/version";
        (c.ping_hangs ? backend.set_ping_reply(orvella::test::FakeReply::hang())
                      : backend.set_version_reply(orvella::test::FakeReply::hang()));
        // Set up before the splash is made, so that the time-out warning is captured.
        orvella::test::LogCapture log;

        // The real calls, told apart from the test's wait for them to end.
        std::atomic<int> calls_ended{0};
        SplashServices services = default_splash_services();
        services.tools_present = []() -> Result<bool> { return true; };
        services.report_install_ping = [&, ping = services.report_install_ping] {
            ping();
            // Counted only after the real call has returned, so a call still hanging is not
            // included.
            ++calls_ended;
        };
        services.check_update = [&, check = services.check_update](std::string_view current) {
            const UpdateInfo info = check(current);
            ++calls_ended;
            return info;
        };
        // Keeps the test short and appears in the expected warning as 1.5 s.
        services.backend_bound = std::chrono::milliseconds(1500);
        // Null in the first pass, where delete does nothing. Later the old splash goes before the
        // record is reset, so it cannot write into the new run.
        delete splash;
        run = {};
        make(std::move(services));
        Heartbeat heartbeat(splash);

        // Counting starts once the request has reached the backend, so the ticks and paints below
        // fall in the time the call hangs.
        ASSERT_TRUE(ui_test::wait_until([&] { return !backend.requests_to(hung_path).empty(); }));
        const int ticks_at_request = heartbeat.ticks;
        const int paints_at_request = heartbeat.paints;
        // Requests a repaint, so at least one paint is due even if nothing on the splash changes
        // meanwhile.
        splash->update();
        ASSERT_TRUE(wait_for_ready());
        // At one tick every 20 ms, a 1500 ms wait has room for about 75, so more than 10 leaves a
        // wide margin for slow machines.
        EXPECT_GT(heartbeat.ticks - ticks_at_request, 10) << "timers fire while the call waits";
        EXPECT_GT(heartbeat.paints, paints_at_request) << "the splash paints while the call waits";

        ASSERT_TRUE(run.handed);
        EXPECT_FALSE(run.handed->update_available);
        EXPECT_EQ(run.handed->current_version, config::APP_VERSION);
        EXPECT_EQ(run.handed->latest_version, config::APP_VERSION);
        EXPECT_EQ(run.handed->download_url, std::nullopt);
        EXPECT_EQ(splash->status_text(), QStringLiteral("Ready"));
        EXPECT_DOUBLE_EQ(splash->progress(), 1.0);
        EXPECT_EQ(backend.ping_bodies().size(), 1U);
        EXPECT_EQ(backend.requests_to("/api/version").size(), c.version_requests);
        // Compares the whole list, so a second warning would fail as well as a missing one.
        EXPECT_EQ(log.messages("WARNING"),
                  std::vector<std::string>{
                      "The update service did not answer within 1.5 s; starting without the update check"});

        // The late answer finds the splash past it.
        const int expected_ends = c.ping_hangs ? 1 : 2;
        backend.release_hung_requests();
        // Also keeps the counter, captured by reference, alive until the calls have finished with
        // it.
        ASSERT_TRUE(ui_test::wait_until([&] { return calls_ended == expected_ends; }));
        // Lets a late result queued for the GUI thread arrive before the checks that nothing
        // changed.
        ui_test::pump(50);
        EXPECT_EQ(run.ready_calls, 1);
        EXPECT_EQ(splash->status_text(), QStringLiteral("Ready"));
    }
}

}  // namespace
}  // namespace orvella::gui
