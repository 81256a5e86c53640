#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "core/platform/process.hpp"
#include "core/services/json_store.hpp"
#include "desktop_session.hpp"
#include "e2e_support.hpp"
#include "support/broadcast.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_video_site.hpp"
#include "support/live_stream.hpp"
#include "support/processes.hpp"
#include "support/temp_home.hpp"

namespace orvella::e2e {
namespace {

using namespace std::chrono_literals;

const std::string CREATOR = "e2e_creator";

// Where things are in the 1100 x 720 window. The layout is fixed by the
// design: a 64 px navigation bar, screens with 24 px sides and 20 px on top.
const QPoint ADD_ENTRY{160, 64 + 20 + 32 + 16 + 16 + 18};
const QPoint START_ALL_BUTTON{1100 - 24 - 120 - 8 - 100 - 8 - 50, 64 + 20 + 16};
// The navigation buttons follow the brand; found from the active one's fill.
const QRect NAV_BAR{0, 0, 1100, 64};
// The Creators table below its filter bar, and the Recordings table (which
// has no add form above it).
const QRect TABLE_AREA{24, 300, 1100 - 48, 720 - 300 - 60};
const QRect RECORDINGS_TABLE_AREA{24, 200, 1100 - 48, 720 - 200 - 60};
// The quit question is 420 x 180; its confirm button sits left of "Cancel".
const QPoint QUIT_CONFIRM_BUTTON{420 - 16 - 20 - 100 - 8 - 50, 180 - 16 - 16 - 16};

class Application : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop = DesktopSession::start();
        ASSERT_NE(desktop, nullptr) << "no X server";
        std::filesystem::create_directories(home.data_dir());
        // A short live-check interval, saved before the application starts.
        test::write_file(home.data_dir() / "settings.json",
                         Json{{"recordings_dir", recordings.string()}, {"poll_interval_seconds", 5}}.dump(2));
        site.set_offline(CREATOR);
        pictures = std::filesystem::path(::testing::TempDir()) / "orvella-e2e";
        std::filesystem::create_directories(pictures);
    }

    void TearDown() override
    {
        if (app && !app->ended()) {
            (void)app->kill();
            (void)app->wait();
        }
        if (reader.joinable()) {
            reader.join();
        }
        if (HasFailure()) {
            std::cerr << "---- application log ----\n" << log << "\n---- pictures in " << pictures << '\n';
        }
    }

    // With `own_group`, the program leads a process group of its own, as a
    // shell's foreground job does.
    void launch(bool own_group = false)
    {
        auto started = own_group
                           ? process::Child::spawn({"/usr/bin/setsid", ORVELLA_APP_BINARY}, process::Output::Capture)
                           : process::Child::spawn({ORVELLA_APP_BINARY}, process::Output::Capture);
        ASSERT_TRUE(started) << started.error().message;
        app = std::move(started).value();
        reader = std::thread([this] {
            if (auto text = app->read_output()) {
                log = std::move(text).value();
            }
        });
    }

    // Pixels of the live status colour in the table: a row says "Live · Recording".
    bool shows_live_status() { return count_colour(desktop->picture(window), TABLE_AREA, "#e23d2d", 10) > 20; }

    void show_tab(int index)
    {
        // The active tab's fill marks the first button while Creators is shown.
        const QImage image = desktop->picture(window);
        int left = image.width();
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, 32) == QColor(QStringLiteral("#fff1ef"))) {
                left = std::min(left, x);
            }
        }
        ASSERT_LT(left, image.width()) << "no active tab";
        const int first_center = left + 55;  // tab buttons are 110 wide, 8 apart
        ASSERT_TRUE(desktop->click(window, QPoint(first_center + index * 118, 32)));
    }

    test::TempHome home;
    std::filesystem::path recordings = home.path() / "Recordings";
    std::filesystem::path pictures;
    std::unique_ptr<DesktopSession> desktop;
    test::FakeBackend backend;
    test::ScopedEnv api = backend.use_as_api();
    test::FakeVideoSite site;
    test::ScopedEnv web{"ORVELLA_WEB_BASE_URL", site.base_url()};
    test::ScopedEnv platform{"QT_QPA_PLATFORM", "xcb"};
    std::unique_ptr<process::Child> app;
    std::thread reader;
    std::string log;
    std::uint32_t window = 0;
};

TEST_F(Application, RecordsALiveCreatorAndSavesTheRecordingRunningAtQuit)
{
    auto first_stream = test::LiveStream::start({.duration = 5s});
    ASSERT_TRUE(first_stream) << first_stream.error().message;
    launch();
    const auto found = desktop->find_window("Orvella", 30s);
    ASSERT_TRUE(found) << "the window never appeared";
    window = *found;

    // The main view follows the splash: "Start all" is filled green.
    ASSERT_TRUE(eventually(
        [&] { return count_colour(desktop->picture(window), QRect(700, 64, 400, 70), "#1a7f4f") > 1500; }, 30s, 500ms))
        << "no main view";
    // The start-up backend calls ran, once each.
    EXPECT_EQ(backend.ping_bodies().size(), 1U);
    EXPECT_EQ(backend.requests_to("/api/version").size(), 1U);

    // Add the creator as a person would: click the entry, type, press Return.
    ASSERT_TRUE(desktop->click(window, ADD_ENTRY));
    ASSERT_TRUE(desktop->type("@" + CREATOR));
    ASSERT_TRUE(desktop->key("Return"));
    const auto creators_file = home.data_dir() / "creators.json";
    ASSERT_TRUE(eventually(
        [&] {
            const Json list = read_list(creators_file);
            return list.size() == 1 && text_field(list[0], "username") == CREATOR;
        },
        10s))
        << test::read_file(creators_file);

    ASSERT_TRUE(desktop->click(window, START_ALL_BUTTON));
    ASSERT_TRUE(eventually([&] { return bool_field(read_list(creators_file)[0], "monitoring"); }, 10s));

    // The creator goes live: within one interval the row says so.
    site.set_live(CREATOR, first_stream.value()->url(), "First &amp; only");
    ASSERT_TRUE(eventually([&] { return shows_live_status(); }, 30s, 500ms)) << "never showed Live \u00b7 Recording";
    desktop->picture(window, pictures / "1-live.png");
    site.set_offline(CREATOR);

    // The stream ends by itself: a playable MP4 in the library.
    const auto recordings_file = home.data_dir() / "recordings.json";
    ASSERT_TRUE(eventually([&] { return read_list(recordings_file).size() == 1; }, 60s, 500ms));
    const Json first = read_list(recordings_file)[0];
    EXPECT_EQ(text_field(first, "username"), CREATOR);
    EXPECT_EQ(text_field(first, "title"), "First & only");
    EXPECT_EQ(text_field(first, "status"), "completed");
    EXPECT_GT(media_seconds(text_field(first, "file_path")), 1.0);

    // ... and in the Recordings screen: one row with its "Play" button.
    show_tab(1);
    ASSERT_TRUE(eventually(
        [&] { return count_colour(desktop->picture(window), RECORDINGS_TABLE_AREA, "#e23d2d", 2) > 1200; }, 10s, 500ms))
        << "no recording row";
    desktop->picture(window, pictures / "2-recordings.png");
    show_tab(-1);

    // A second stream is still being captured when the user quits.
    auto second_stream = test::LiveStream::start({.duration = 120s});
    ASSERT_TRUE(second_stream) << second_stream.error().message;
    site.set_live(CREATOR, second_stream.value()->url(), "Second");
    ASSERT_TRUE(eventually([&] { return any_capture_file(recordings) && shows_live_status(); }, 40s, 500ms))
        << "the second recording never began";
    std::this_thread::sleep_for(2s);

    ASSERT_TRUE(desktop->request_close(window));
    const auto question = desktop->find_window("Quit", 10s);
    ASSERT_TRUE(question) << "no quit question";
    desktop->picture(*question, pictures / "3-quit.png");
    ASSERT_TRUE(desktop->click(*question, QUIT_CONFIRM_BUTTON));

    auto ended = app->wait_for(60s);
    ASSERT_TRUE(ended && ended.value()) << "the application did not end";
    EXPECT_EQ(*ended.value(), 0);

    const Json saved = read_list(recordings_file);
    ASSERT_EQ(saved.size(), 2U);
    const Json& second = text_field(saved[0], "title") == "Second" ? saved[0] : saved[1];
    EXPECT_EQ(text_field(second, "title"), "Second");
    EXPECT_GT(media_seconds(text_field(second, "file_path")), 1.0);
    EXPECT_FALSE(bool_field(read_list(creators_file)[0], "monitoring")) << "quitting pauses a recorded creator";
}

struct EndRequest {
    const char* name;
    int signal_number;
    // Ctrl+C in a terminal reaches the whole foreground group, ffmpeg included.
    bool whole_group;
    const char* logged;
    int times = 1;  // a closing terminal's hang-up comes from the shell, then from the kernel
};

void PrintTo(const EndRequest& c, std::ostream* os)
{
    *os << c.name;
}

class ApplicationAskedToEnd : public Application, public ::testing::WithParamInterface<EndRequest> {};

TEST_P(ApplicationAskedToEnd, SavesTheRecordingInProgress)
{
    const EndRequest& c = GetParam();
    // No question can be answered at a logout, a shutdown or a Ctrl+C.
    test::write_file(
        home.data_dir() / "creators.json",
        Json::array({Json{{"id", "c1"}, {"platform", "tiktok"}, {"username", CREATOR}, {"monitoring", true}}}).dump(2));
    auto stream = test::LiveStream::start({.duration = 120s});
    ASSERT_TRUE(stream) << stream.error().message;
    site.set_live(CREATOR, stream.value()->url(), "Until logout");
    launch(c.whole_group);
    ASSERT_TRUE(eventually([&] { return any_capture_file(recordings); }, 60s, 500ms)) << "the recording never began";
    std::this_thread::sleep_for(2s);

    for (int i = 0; i < c.times; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(200ms);  // delivered apart, not merged into one
        }
        ASSERT_EQ(::kill(c.whole_group ? -app->pid() : app->pid(), c.signal_number), 0);
    }

    auto ended = app->wait_for(60s);
    ASSERT_TRUE(ended && ended.value()) << "the application did not end";
    EXPECT_EQ(*ended.value(), 0);
    const Json saved = read_list(home.data_dir() / "recordings.json");
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(text_field(saved[0], "title"), "Until logout");
    EXPECT_GT(media_seconds(text_field(saved[0], "file_path")), 1.0);
    EXPECT_FALSE(any_capture_file(recordings)) << "the capture became the MP4";
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "orvella.lock")) << "the next start finds the folder free";
    reader.join();
    EXPECT_NE(log.find(std::string(c.logged) + " received: stopping and saving the recordings in progress"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Application, ApplicationAskedToEnd,
                         ::testing::Values(EndRequest{"SIGTERM to the program", SIGTERM, false, "SIGTERM"},
                                           EndRequest{"Ctrl+C in its terminal", SIGINT, true, "SIGINT"},
                                           EndRequest{"its terminal closes", SIGHUP, true, "SIGHUP", 2}));

// A crash (SIGKILL: nothing of the program runs) in the middle of a
// recording: the encoder ends with it, the footage before the crash reaches
// the library at the next start, and the live is recorded on.
TEST_F(Application, KilledMidRecordingLosesNoFootageAndRecordsOnAfterARestart)
{
    test::write_file(
        home.data_dir() / "creators.json",
        Json::array({Json{{"id", "c1"}, {"platform", "tiktok"}, {"username", CREATOR}, {"monitoring", true}}}).dump(2));
    auto started = test::Broadcast::start({.duration = 45s});
    ASSERT_TRUE(started) << started.error().message;
    test::Broadcast& broadcast = *started.value();
    site.set_live_while(
        CREATOR, [&broadcast] { return broadcast.on_air(); }, broadcast.url(), "Through a crash");
    launch();
    ASSERT_TRUE(broadcast.wait_for_clients(1, 60s)) << "the recording never began";
    // Footage is counted from the first viewer on: the time the program
    // takes to start is not what this case is about.
    const double first_watched = broadcast.seconds_broadcast();
    ASSERT_TRUE(eventually([&] { return broadcast.seconds_broadcast() >= first_watched + 12; }, 60s));
    ASSERT_TRUE(any_capture_file(recordings));

    ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
    (void)app->wait();
    reader.join();
    EXPECT_TRUE(eventually([&] { return test::processes_with_argument(broadcast.url()).empty(); }, 15s))
        << "the encoder outlived the program";

    const int served = broadcast.clients_served();
    launch();
    ASSERT_TRUE(broadcast.wait_for_clients(served + 1, 60s)) << "no recording after the restart";
    const auto recovered = [&] {
        for (const auto& record : read_list(home.data_dir() / "recordings.json")) {
            if (record.value("recovered", false) == true) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(eventually(recovered, 60s)) << "the footage before the crash is not in the library";
    ASSERT_TRUE(broadcast.wait_for_end(90s));
    const double watched = broadcast.seconds_broadcast() - first_watched;
    ASSERT_TRUE(eventually([&] { return read_list(home.data_dir() / "recordings.json").size() >= 2; }, 60s));

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    auto ended = app->wait_for(60s);
    ASSERT_TRUE(ended && ended.value()) << "the application did not end";
    double kept = 0.0;
    for (const auto& record : read_list(home.data_dir() / "recordings.json")) {
        kept += media_seconds(text_field(record, "file_path"));
    }
    EXPECT_GE(kept, 0.85 * watched) << "kept " << kept << " s of " << watched << " s";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(recordings, error)) {
        EXPECT_FALSE(entry.path().string().ends_with(".part.ts")) << entry.path();
    }
}

TEST_F(Application, ASecondCopySaysWhyItEndsAndLeavesTheFirstAlone)
{
    launch();
    ASSERT_TRUE(desktop->find_window("Orvella", 30s)) << "the window never appeared";

    auto second = process::Child::spawn({ORVELLA_APP_BINARY}, process::Output::Capture);
    ASSERT_TRUE(second) << second.error().message;
    std::string said;
    std::thread second_reader([&] {
        if (auto text = second.value()->read_output()) {
            said = std::move(text).value();
        }
    });
    const auto alert = desktop->find_window("Already running", 30s);
    EXPECT_TRUE(alert) << "no word for someone who started it from a menu";
    if (alert) {
        EXPECT_TRUE(desktop->request_close(*alert));
    }
    auto ended = second.value()->wait_for(30s);
    if (!ended || !ended.value()) {
        (void)second.value()->kill();
    }
    second_reader.join();
    ASSERT_TRUE(ended && ended.value()) << "the second copy did not end";
    EXPECT_EQ(*ended.value(), 1);
    EXPECT_NE(said.find("Cannot start Orvella: Orvella is already running (process " + std::to_string(app->pid())),
              std::string::npos)
        << said;
    EXPECT_FALSE(app->ended()) << "the first copy runs on";
}

}  // namespace
}  // namespace orvella::e2e
