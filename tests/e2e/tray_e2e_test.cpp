#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "core/platform/process.hpp"
#include "desktop_session.hpp"
#include "e2e_support.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_video_site.hpp"
#include "support/live_stream.hpp"
#include "support/notification_service.hpp"
#include "support/temp_home.hpp"

namespace orvella::e2e {
namespace {

const std::string CREATOR = "tray_creator";
const std::string WINDOW_TITLE = "Orvella  \u00b7  v";

bool window_shown(DesktopSession& desktop)
{
    return desktop.find_window(WINDOW_TITLE, 500ms).has_value();
}

// The real program on a private X display with a system tray (trayer), the
// fake site and backend, a real live stream, and a private session bus whose
// only notification service is the fake one.
TEST(TrayEndToEnd, HiddenInTheTrayItRecordsALiveSavesItAndSaysSo)
{
    test::TempHome home;
    const auto recordings = home.path() / "Recordings";
    std::filesystem::create_directories(home.data_dir());
    test::write_file(home.data_dir() / "settings.json",
                     Json{{"recordings_dir", recordings.string()}, {"poll_interval_seconds", 5}}.dump(2));
    test::write_file(
        home.data_dir() / "creators.json",
        Json::array({Json{{"id", "c1"}, {"platform", "tiktok"}, {"username", CREATOR}, {"monitoring", true}}}).dump(2));
    test::FakeBackend backend;
    const test::ScopedEnv api = backend.use_as_api();
    test::FakeVideoSite site;
    site.set_offline(CREATOR);
    const test::ScopedEnv web{"ORVELLA_WEB_BASE_URL", site.base_url()};
    const test::ScopedEnv platform{"QT_QPA_PLATFORM", "xcb"};
    auto notifications = test::NotificationService::start();
    ASSERT_TRUE(notifications) << notifications.error().message;
    const test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", notifications.value()->address()};

    auto desktop = DesktopSession::start();
    ASSERT_NE(desktop, nullptr) << "no X server";
    auto tray = process::Child::spawn({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                       "--width", "120", "--height", "24"},
                                      process::Output::Discard);
    ASSERT_TRUE(tray) << tray.error().message;

    auto started = process::Child::spawn({ORVELLA_APP_BINARY}, process::Output::Capture);
    ASSERT_TRUE(started) << started.error().message;
    std::unique_ptr<process::Child> app = std::move(started).value();
    std::string log;
    std::thread reader([&] {
        if (auto text = app->read_output()) {
            log = std::move(text).value();
        }
    });
    // Whatever happens below, the program and the tray end and the log is shown on failure.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        if (!app->ended()) {
            (void)app->kill();
            (void)app->wait();
        }
        if (reader.joinable()) {
            reader.join();
        }
        (void)tray.value()->terminate();
        (void)tray.value()->wait_for(5s);
        if (::testing::Test::HasFailure()) {
            std::cerr << "---- application log ----\n" << log << '\n';
        }
    }};

    const auto window = desktop->find_window(WINDOW_TITLE, 30s);
    ASSERT_TRUE(window) << "the window never appeared";
    // The main view follows the splash: "Start all" is filled green.
    ASSERT_TRUE(eventually(
        [&] { return count_colour(desktop->picture(*window), QRect(700, 64, 400, 70), "#1a7f4f") > 1500; }, 30s, 500ms))
        << "no main view";

    // The close box hides the window: no question, the program runs on.
    ASSERT_TRUE(desktop->request_close(*window));
    EXPECT_FALSE(desktop->find_window("Quit", 3s)) << "closing asked to quit";
    EXPECT_TRUE(eventually([&] { return !window_shown(*desktop); }, 10s)) << "the window stayed";
    EXPECT_FALSE(app->ended());

    // A live stream while hidden: recorded and saved, and the desktop told.
    auto stream = test::LiveStream::start({.duration = 5s});
    ASSERT_TRUE(stream) << stream.error().message;
    site.set_live(CREATOR, stream.value()->url(), "Hidden &amp; recorded");
    const auto recordings_file = home.data_dir() / "recordings.json";
    ASSERT_TRUE(eventually([&] { return read_list(recordings_file).size() == 1; }, 90s, 500ms)) << "nothing was saved";
    site.set_offline(CREATOR);
    const Json saved = read_list(recordings_file)[0];
    EXPECT_EQ(text_field(saved, "title"), "Hidden & recorded");
    EXPECT_GT(media_seconds(text_field(saved, "file_path")), 1.0);
    EXPECT_FALSE(window_shown(*desktop)) << "recording did not bring the window back";

    const auto told = notifications.value()->wait_for_notifications(2, 15s);
    ASSERT_EQ(told.size(), 2U);
    EXPECT_EQ(text_field(told[0], "summary"), "@" + CREATOR + " is live");
    EXPECT_EQ(text_field(told[0], "body"), "Recording started: Hidden &amp; recorded") << "escaped for markup";
    EXPECT_EQ(text_field(told[1], "summary"), "Recording saved");

    // Clicking the "saved" notice brings the window back.
    ASSERT_TRUE(notifications.value()->invoke(static_cast<std::uint32_t>(integer_field(told[1], "id"))));
    EXPECT_TRUE(eventually([&] { return window_shown(*desktop); }, 10s)) << "the notice did not show the window";

    // A logout still ends it cleanly.
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    auto ended = app->wait_for(60s);
    ASSERT_TRUE(ended && ended.value()) << "the application did not end";
    EXPECT_EQ(*ended.value(), 0);
}

}  // namespace
}  // namespace orvella::e2e
