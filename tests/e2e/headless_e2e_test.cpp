/*
 * Runs the real headless program as a child process against a fake backend and video site, and
 * checks what its user would see: command output, saved files, notifications and exit codes. The
 * fixture prepares a temporary home and the environment first, because the programs read them once
 * started. A test then changes the site or runs further commands beside the service, stops it with
 * SIGTERM and looks at what is left. Output is collected on a thread and may be read only after
 * that thread is joined, which end_within() does.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/platform/process.hpp"
#include "core/services/json_store.hpp"
#include "desktop_session.hpp"
#include "e2e_support.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_video_site.hpp"
#include "support/headless_command.hpp"
#include "support/live_stream.hpp"
#include "support/local_server.hpp"
#include "support/temp_home.hpp"

namespace orvella::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string CREATOR = "shell_creator";

// A program of the test, its merged output read to its end on a thread.
struct Running {
    std::unique_ptr<process::Child> child;
    std::thread reader;
    std::string output;

    // Reports a failed spawn itself and returns null, so a caller only has to assert on the
    // pointer.
    static std::unique_ptr<Running> start(const std::vector<std::string>& argv)
    {
        auto spawned = process::Child::spawn(argv, process::Output::Capture);
        EXPECT_TRUE(spawned) << spawned.error().message;
        if (!spawned) {
            return nullptr;
        }
        auto running = std::make_unique<Running>();
        running->child = std::move(spawned).value();
        // Reading from the start keeps a talkative program from blocking on output nobody has
        // taken. The thread holds the address of the heap object, which stays the same when the
        // unique_ptr is moved.
        running->reader = std::thread([raw = running.get()] {
            if (auto text = raw->child->read_output()) {
                raw->output = std::move(text).value();
            }
        });
        return running;
    }

    // The exit status, or -1000 when it did not end within `timeout` (it is killed then).
    int end_within(std::chrono::milliseconds timeout)
    {
        // A failed wait and a timeout are treated alike. The -1000 cannot be mistaken for a normal
        // exit status, which lies between 0 and 255.
        auto ended = child->wait_for(timeout);
        int status = -1000;
        if (ended && ended.value()) {
            status = *ended.value();
        } else {
            (void)child->kill();
            (void)child->wait();
        }
        // The process has ended by now, so its output ends and the join returns. The check is
        // needed because the destructor, or a second call, may find the thread already joined.
        if (reader.joinable()) {
            reader.join();
        }
        return status;
    }

    // Covers a test that returns early from a failed ASSERT. Destroying a thread that is still
    // joinable would end the whole test program, and joining before the kill could wait for a
    // service that never stops.
    ~Running()
    {
        if (!child->ended()) {
            (void)child->kill();
            (void)child->wait();
        }
        if (reader.joinable()) {
            reader.join();
        }
    }
};

class HeadlessService : public ::testing::Test {
protected:
    // Written before any program starts, with a 5 s poll so that a change on the site is noticed
    // quickly. The creator begins offline, and each test decides when the live starts.
    void SetUp() override
    {
        fs::create_directories(home.data_dir());
        test::write_file(home.data_dir() / "settings.json",
                         Json{{"recordings_dir", recordings.string()}, {"poll_interval_seconds", 5}}.dump(2));
        site.set_offline(CREATOR);
    }

    void TearDown() override
    {
        if (HasFailure() && service) {
            // A joinable reader means the service was never ended, so it is killed here to
            // complete the log before it is printed.
            if (service->reader.joinable()) {
                (void)service->end_within(0ms);
            }
            std::cerr << "---- service log ----\n" << service->output << '\n';
        }
    }

    // Runs one command to its end in the same home as the service, as a user would from a second
    // shell.
    test::CommandRun command(const std::vector<std::string>& arguments) const
    {
        return test::run_headless(ORVELLA_HEADLESS_BINARY, home.path(), arguments);
    }

    void start_service()
    {
        service = Running::start({ORVELLA_HEADLESS_BINARY, "run"});
        ASSERT_TRUE(service);
        // The status file is the sign that the service is up; tests that go on to signal it or
        // read its process depend on this wait.
        ASSERT_TRUE(eventually([&] { return fs::exists(home.data_dir() / "status.json"); }, 30s))
            << "the service never came up";
    }

    // The order matters: recordings is built from home, and each environment override from the
    // server above it. Destruction runs backwards, so the service is gone before the servers and
    // the home it uses.
    test::TempHome home;
    fs::path recordings = home.path() / "Recordings";
    test::FakeBackend backend;
    test::ScopedEnv api = backend.use_as_api();
    test::FakeVideoSite site;
    test::ScopedEnv web{"ORVELLA_WEB_BASE_URL", site.base_url()};
    std::unique_ptr<Running> service;
};

TEST_F(HeadlessService, RecordsACreatorAddedFromTheShellAndSavesItAtSigterm)
{
    start_service();
    // The core alone: no Qt library in the running program.
    const std::string maps = test::read_file("/proc/" + std::to_string(service->child->pid()) + "/maps");
    // An empty or unreadable map would not mention Qt either, so finding libcurl is what gives the
    // next check its meaning.
    EXPECT_NE(maps.find("libcurl"), std::string::npos) << "the map lists the program's libraries";
    EXPECT_EQ(maps.find("libQt"), std::string::npos);

    // Added and monitored from the shell while the service runs: it is checked.
    const test::CommandRun added = command({"add", "@" + CREATOR});
    ASSERT_EQ(added.status, 0) << added.err;
    // 120 s outlasts the longest waits before the signal, 60 + 10 + 2 s, so it is SIGTERM that
    // ends the recording and not the end of the stream.
    auto stream = test::LiveStream::start({.duration = 120s});
    ASSERT_TRUE(stream) << stream.error().message;
    // The title is escaped as in a web page and has to arrive in the library as "Shell & service".
    site.set_live(CREATOR, stream.value()->url(), "Shell &amp; service");
    ASSERT_TRUE(eventually([&] { return any_capture_file(recordings); }, 60s)) << "the recording never began";

    test::CommandRun listed;
    // The listed state may trail the capture file a little, so it is polled. The whole output is
    // compared, which also rules out extra lines.
    EXPECT_TRUE(eventually(
        [&] {
            listed = command({"list"});
            return listed.out == CREATOR + "  on  Live \u00b7 Recording\n";
        },
        10s))
        << listed.out << listed.err;
    const auto as_json = parse_json_text(command({"list", "--json"}).out);
    ASSERT_TRUE(as_json);
    EXPECT_EQ((*as_json)["running"]["program"], "orvella-headless");
    EXPECT_EQ((*as_json)["running"]["pid"], service->child->pid());

    // Leaves time for enough footage to pass the check below for more than 1 s of video.
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(::kill(service->child->pid(), SIGTERM), 0);
    EXPECT_EQ(service->end_within(60s), 0);

    const Json saved = read_list(home.data_dir() / "recordings.json");
    // Has to be an ASSERT, since the lines below index the first entry.
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(text_field(saved[0], "title"), "Shell & service");
    EXPECT_GT(media_seconds(text_field(saved[0], "file_path")), 1.0);
    EXPECT_FALSE(any_capture_file(recordings)) << "the capture became the MP4";
    EXPECT_TRUE(bool_field(read_list(home.data_dir() / "creators.json")[0], "monitoring"))
        << "a service stopped by the system leaves the creator monitored for its next start";
    // A clean stop takes both files away.
    EXPECT_FALSE(fs::exists(home.data_dir() / "status.json"));
    EXPECT_FALSE(fs::exists(home.data_dir() / "orvella.lock"));
    EXPECT_NE(service->output.find(" - INFO - SIGTERM received: stopping and saving the recordings in progress"),
              std::string::npos)
        << service->output;

    const test::CommandRun library = command({"recordings"});
    EXPECT_EQ(library.status, 0);
    EXPECT_NE(library.out.find("@" + CREATOR + "  Shell & service  " + text_field(saved[0], "file_path")),
              std::string::npos)
        << library.out;
    const test::CommandRun after = command({"list"});
    EXPECT_EQ(after.out, CREATOR + "  on\n") << "no status from a service that has ended";
}

// Below the free-space floor the live creator is not recorded, and the
// service says so where its user looks: `list` and the notification address.
TEST_F(HeadlessService, ALiveBelowTheFreeSpaceFloorIsListedAndSentOnce)
{
    test::LocalHttpServer hook;
    // The handler runs on a thread of the hook's server while the test reads the list, so both
    // sides take this lock.
    std::mutex posts_lock;
    std::vector<Json> posts;
    hook.server().Post("/hook", [&](const httplib::Request& request, httplib::Response& response) {
        if (auto document = parse_json_text(request.body)) {
            const std::lock_guard guard(posts_lock);
            posts.push_back(std::move(*document));
        }
        response.status = 200;
    });
    // Returns a copy made under the lock, so the test can look through it while more posts arrive.
    const auto posted = [&] {
        const std::lock_guard guard(posts_lock);
        return posts;
    };
    // Replaces the fixture's settings, so it has to come before start_service(). The floor works
    // out at 1,073,741,824 MB, about a petabyte.
    test::write_file(home.data_dir() / "settings.json",
                     Json{{"recordings_dir", recordings.string()},
                          {"poll_interval_seconds", 5},
                          {"min_free_space_mb", 1024LL * 1024 * 1024},  // more than any disk here has
                          {"notification_url", hook.root_url() + "/hook"}}
                         .dump(2));
    ASSERT_EQ(command({"add", "@" + CREATOR}).status, 0);
    // Nothing needs to answer at this address, because the recording must not begin.
    site.set_live(CREATOR, "http://127.0.0.1:9/never.flv", "Low on space");
    start_service();

    test::CommandRun listed;
    EXPECT_TRUE(eventually(
        [&] {
            listed = command({"list"});
            return listed.out == CREATOR + "  on  No room to record\n";
        },
        30s))
        << listed.out << listed.err;
    ASSERT_TRUE(eventually([&] { return !posted().empty(); }, 30s)) << "no notification came";
    // Two more checks find it live: still one notification.
    const std::string page = "/@" + CREATOR + "/live";
    // Counted only after the first notification has arrived. If the page has been asked for 4
    // times by then, the wait ends at 6, and a repeated notification would have had its chance to
    // show up.
    const int checks = site.request_count(page);
    ASSERT_TRUE(eventually([&] { return site.request_count(page) >= checks + 2; }, 60s));
    const auto sent = posted();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0]["event"], "low_disk_space");
    EXPECT_EQ(sent[0]["username"], CREATOR);
    EXPECT_NE(text_field(sent[0], "message").find(" free in " + recordings.string()), std::string::npos)
        << sent[0].dump();
    EXPECT_FALSE(any_capture_file(recordings));
    EXPECT_EQ(command({"list"}).out, CREATOR + "  on  No room to record\n");

    ASSERT_EQ(::kill(service->child->pid(), SIGTERM), 0);
    EXPECT_EQ(service->end_within(60s), 0);
}

// Whichever program starts second must name the process holding the folder and exit with 1, and
// the first must carry on undisturbed.
TEST_F(HeadlessService, TheServiceAndTheDesktopKeepEachOtherOffTheFolder)
{
    // Comes before the programs so that they inherit its DISPLAY, and outlives them because locals
    // are destroyed in reverse order.
    const auto desktop = DesktopSession::start();
    ASSERT_NE(desktop, nullptr) << "no X server";
    // Makes Qt draw on the X server even when the test run itself has chosen another platform,
    // such as offscreen.
    test::ScopedEnv platform{"QT_QPA_PLATFORM", "xcb"};

    start_service();
    auto window_app = Running::start({ORVELLA_APP_BINARY});
    ASSERT_TRUE(window_app);
    const auto alert = desktop->find_window("Already running", 30s);
    EXPECT_TRUE(alert) << "no word for someone who started it from a menu";
    // The program is expected to exit once its alert is closed. Without an alert the test still
    // goes on, so that the exit status and output are checked too.
    if (alert) {
        EXPECT_TRUE(desktop->request_close(*alert));
    }
    EXPECT_EQ(window_app->end_within(30s), 1);
    EXPECT_NE(window_app->output.find("Cannot start Orvella: Orvella is already running (process " +
                                      std::to_string(service->child->pid()) + ")"),
              std::string::npos)
        << window_app->output;

    ASSERT_EQ(::kill(service->child->pid(), SIGTERM), 0);
    // The service has to be gone before the roles are swapped, or the window would be refused
    // again.
    ASSERT_EQ(service->end_within(60s), 0);

    // The other way round: the window holds the folder, the service refuses.
    window_app = Running::start({ORVELLA_APP_BINARY});
    ASSERT_TRUE(window_app);
    ASSERT_TRUE(desktop->find_window("Orvella", 30s)) << "the window never appeared";
    // A visible window does not prove that the folder is held. Starting the service before the
    // lock file exists could let it win.
    ASSERT_TRUE(eventually([&] { return fs::exists(home.data_dir() / "orvella.lock"); }, 10s));
    auto second = Running::start({ORVELLA_HEADLESS_BINARY, "run"});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->end_within(30s), 1);
    EXPECT_NE(second->output.find("Cannot start Orvella: Orvella is already running (process " +
                                  std::to_string(window_app->child->pid()) + ")"),
              std::string::npos)
        << second->output;
    EXPECT_FALSE(window_app->child->ended()) << "the window runs on";

    ASSERT_EQ(::kill(window_app->child->pid(), SIGTERM), 0);
    EXPECT_EQ(window_app->end_within(60s), 0);
}

}  // namespace
}  // namespace orvella::e2e
