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

#include "core/config.hpp"
#include "core/services/backend_helper.hpp"
#include "gui/screens/splash.hpp"
#include "gui/theme.hpp"
#include "gui_support.hpp"
#include "support/fake_backend.hpp"
#include "support/temp_home.hpp"

namespace orvella::gui {
namespace {

using Clock = std::chrono::steady_clock;

// What the splash showed when each backend call was made, and what it handed over.
struct SplashRun {
    std::vector<std::pair<std::string, double>> seen;  // status text and progress at each call
    std::optional<UpdateInfo> handed;
    int ready_calls = 0;
    long long ready_after_ms = -1;
};

// A gate the installer waits at, so the test can look at each stage.
class Gate {
public:
    void open()
    {
        const std::lock_guard lock(mutex_);
        ++opened_;
        cv_.notify_all();
    }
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

SplashServices recording_services(SplashRun& run, SplashScreen* const& splash)
{
    SplashServices services;
    services.tools_present = []() -> Result<bool> { return true; };
    services.install_tools = [](const InstallProgress&) { return InstallOutcome{true, std::nullopt}; };
    services.report_install_ping = [&run, &splash] {
        run.seen.emplace_back(splash->status_text().toStdString(), splash->progress());
    };
    services.check_update = [&run, &splash](std::string_view current) {
        run.seen.emplace_back(splash->status_text().toStdString(), splash->progress());
        UpdateInfo info;
        info.current_version = std::string(current);
        info.latest_version = "1.2.0";
        info.update_available = true;
        return info;
    };
    return services;
}

class Splash : public ::testing::Test {
protected:
    SplashScreen* make(SplashServices services)
    {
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
        window.show();
        return splash;
    }
    bool wait_for_ready(int timeout_ms = 8000)
    {
        return ui_test::wait_until([this] { return run.ready_calls > 0; }, timeout_ms);
    }
    // Follows the status line until `text` shows; records what it passed.
    bool wait_for_status(const QString& text, int timeout_ms = 8000)
    {
        return ui_test::wait_until([&] { return splash->status_text() == text; }, timeout_ms);
    }

    QWidget window;
    SplashScreen* splash = nullptr;
    SplashRun run;
    Clock::time_point started;
};

TEST_F(Splash, ToolsPresentRunsTheStepsAndHandsOverAfterTheMinimumTime)
{
    make(recording_services(run, splash));
    EXPECT_EQ(splash->status_text(), QStringLiteral("Starting up\u2026"));
    EXPECT_DOUBLE_EQ(splash->progress(), 0.1);
    EXPECT_GE(splash->minimum_display_ms(), 1500);
    EXPECT_LE(splash->minimum_display_ms(), 2500);

    ASSERT_TRUE(wait_for_status(QStringLiteral("Video encoding component ready")));
    EXPECT_DOUBLE_EQ(splash->progress(), 0.3);
    ASSERT_TRUE(wait_for_ready());

    const std::vector<std::pair<std::string, double>> expected = {
        {"Starting\u2026", 0.55},
        {"Checking for updates\u2026", 0.9},
    };
    EXPECT_EQ(run.seen, expected);
    EXPECT_EQ(splash->status_text(), QStringLiteral("Ready"));
    EXPECT_DOUBLE_EQ(splash->progress(), 1.0);
    EXPECT_GE(run.ready_after_ms, splash->minimum_display_ms());
    ASSERT_TRUE(run.handed);
    EXPECT_TRUE(run.handed->update_available);
    EXPECT_EQ(run.handed->latest_version, "1.2.0");

    ui_test::pump(300);
    EXPECT_EQ(run.ready_calls, 1) << "the ready callback runs once";
}

TEST_F(Splash, DownloadFollowsTheInstallersProgress)
{
    Gate gate;
    SplashServices services = recording_services(run, splash);
    services.tools_present = []() -> Result<bool> { return false; };
    services.install_tools = [&gate](const InstallProgress& progress) {
        progress(0.0, "Downloading ffmpeg");
        gate.wait(1);
        progress(0.5, "Extracting ffmpeg");
        gate.wait(2);
        progress(1.0, "Done");
        return InstallOutcome{true, std::nullopt};
    };
    make(std::move(services));

    ASSERT_TRUE(wait_for_status(QStringLiteral("Downloading ffmpeg")));
    EXPECT_NEAR(splash->progress(), 0.15, 1e-9);
    gate.open();
    ASSERT_TRUE(wait_for_status(QStringLiteral("Extracting ffmpeg")));
    EXPECT_NEAR(splash->progress(), 0.15 + 0.35 * 0.5, 1e-9);
    gate.open();
    ASSERT_TRUE(wait_for_status(QStringLiteral("Video encoding component installed")));
    EXPECT_DOUBLE_EQ(splash->progress(), 0.5);
    EXPECT_EQ(splash->status_color(), qcolor(COLORS["muted"]));
    ASSERT_TRUE(wait_for_ready());
    EXPECT_EQ(run.seen.size(), 2U);
}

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
        run = SplashRun{};
        SplashServices services = recording_services(run, splash);
        services.tools_present = c.tools_present;
        services.install_tools = c.install;
        make(std::move(services));
        const QString expected =
            QStringLiteral("Could not download video encoding component.\n") + QString::fromUtf8(c.second_line);
        ASSERT_TRUE(wait_for_status(expected));
        EXPECT_EQ(splash->status_color(), qcolor(COLORS["warning"]));
        EXPECT_DOUBLE_EQ(splash->progress(), 0.5);
        const auto shown = Clock::now();
        ASSERT_TRUE(wait_for_ready());
        ASSERT_FALSE(run.seen.empty());
        EXPECT_EQ(run.seen.front().first, "Starting\u2026") << "start-up goes on to the ping";
        // The warning stays up for its pause before the ping.
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - shown).count(), 1500);
        delete splash;
    }
}

TEST_F(Splash, BackendFailuresNeverStopStartUp)
{
    SplashServices services = recording_services(run, splash);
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
    SplashServices services = recording_services(run, splash);
    long long check_returned_ms = 0;
    services.check_update = [&](std::string_view current) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2700));
        check_returned_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        UpdateInfo info;
        info.current_version = std::string(current);
        return info;
    };
    make(std::move(services));
    ASSERT_TRUE(wait_for_ready(10000));
    EXPECT_GT(check_returned_ms, splash->minimum_display_ms());
    // Handed over from the next turn of the event loop, with no extra wait.
    EXPECT_LT(run.ready_after_ms - check_returned_ms, 1000);
}

TEST_F(Splash, DownloadFieldsArePublishedTogether)
{
    DownloadProgress progress;
    progress.report(2.0, "over");
    EXPECT_DOUBLE_EQ(progress.snapshot().fraction, 1.0);
    progress.report(std::nan(""), "nan");
    EXPECT_DOUBLE_EQ(progress.snapshot().fraction, 0.0);

    std::atomic<bool> torn{false};
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            const auto snapshot = progress.snapshot();
            if (snapshot.state == DownloadProgress::State::Failed && !snapshot.error) {
                torn = true;
            }
            if (snapshot.state == DownloadProgress::State::Succeeded && snapshot.error) {
                torn = true;
            }
        }
    });
    for (int i = 0; i < 20000; ++i) {
        progress.finish(i % 2 == 0 ? InstallOutcome{false, "e"} : InstallOutcome{true, std::nullopt});
    }
    reader.join();
    EXPECT_FALSE(torn);
    progress.reset();
    EXPECT_EQ(progress.snapshot().state, DownloadProgress::State::Running);
}

// The application's own services against a local backend, made in this
// process and through a copy of the program, as the application makes them.
TEST_F(Splash, AsksTheBackendForUpdatesAndPings)
{
    const std::optional<std::filesystem::path> programs[] = {
        std::nullopt, std::filesystem::path(ORVELLA_TEST_TOOLS_DIR) / "backend_helper_host"};
    for (const auto& program : programs) {
        SCOPED_TRACE(program ? "through the program" : "in this process");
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
        backend_helper::set_program(program);
        SplashServices services = default_splash_services();
        services.tools_present = []() -> Result<bool> { return true; };
        delete splash;
        run = {};
        make(std::move(services));
        const bool ready = wait_for_ready();
        backend_helper::set_program(std::nullopt);
        ASSERT_TRUE(ready);
        ASSERT_TRUE(run.handed);
        EXPECT_TRUE(run.handed->update_available);
        EXPECT_EQ(run.handed->latest_version, "1.4.0");
        EXPECT_EQ(run.handed->download_url, std::optional<std::string>("https://example.org/get"));
        EXPECT_EQ(run.handed->message, std::optional<std::string>("Faster start"));
        EXPECT_EQ(backend.ping_bodies().size(), 1U);
        const auto version_calls = backend.requests_to("/api/version");
        ASSERT_EQ(version_calls.size(), 1U);
        EXPECT_EQ(version_calls.front().param("current"), config::APP_VERSION);
    }
}

}  // namespace
}  // namespace orvella::gui
