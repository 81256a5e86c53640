// `orvella-headless run` as the system runs it: started on a data folder the
// test prepared, stopped with SIGTERM, its files read afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/process.hpp"
#include "core/services/json_store.hpp"
#include "support/broadcast.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_video_site.hpp"
#include "support/headless_command.hpp"
#include "support/media.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The condition is tried before the clock is looked at, so it runs at least once even with a
// timeout of zero, and a result that came true during the last sleep still counts. The steady
// clock keeps changes of the system time out of it.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(250ms);
    }
    return true;
}

// A file that does not exist yet, text that does not parse and a document that is not an array all
// give an empty array.
Json list_in(const fs::path& file)
{
    std::error_code error;
    if (!fs::exists(file, error)) {
        return Json::array();
    }
    const auto document = parse_json_text(test::read_file(file));
    return document && document->is_array() ? *document : Json::array();
}

std::string file_or_nothing(const fs::path& file)
{
    std::error_code error;
    return fs::exists(file, error) ? test::read_file(file) : std::string();
}

// Counts only captures that already hold bytes, because the file may exist before any footage has
// arrived. A folder that cannot be opened counts as 0, so polling can go on.
int captures_with_data(const fs::path& folder)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().string().ends_with(".part.ts") && entry.file_size(error) > 0) {
            ++count;
        }
    }
    return count;
}

// Each test gets its own home, fake servers and at most one service process. A test prepares
// files, creators and environment first and calls start_service() last, since the child takes its
// environment at the moment it is started.
class ServiceRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(home.data_dir());
        fs::create_directories(recordings);
        // Recordings are sent to a folder inside the temporary home, and the poll interval is set
        // to 5 seconds to suit the timeouts of the tests.
        test::write_file(home.data_dir() / "settings.json",
                         Json{{"recordings_dir", recordings.string()}, {"poll_interval_seconds", 5}}.dump(2));
    }

    void TearDown() override
    {
        // A failed ASSERT leaves the test early with the service still running, so it is ended
        // here. That happens before the log is printed, so the log is complete.
        if (service && !service->ended()) {
            (void)service->kill();
            (void)service->wait();
        }
        if (HasFailure()) {
            std::cerr << "---- service log ----\n" << log_text() << '\n';
        }
    }

    // The service with its log lines in a file of the test, which can be read while it runs.
    void start_service()
    {
        // The shell only redirects standard error to the log file, given as $1, and is then
        // replaced by the program. The process id is therefore the service's own, and SIGTERM
        // reaches it directly.
        auto spawned = process::Child::spawn(
            {"/bin/sh", "-c", R"(exec "$0" run 2>>"$1")", ORVELLA_HEADLESS_BINARY, log_file.string()},
            process::Output::Discard);
        ASSERT_TRUE(spawned) << spawned.error().message;
        service = std::move(spawned).value();
        ASSERT_TRUE(eventually([&] { return fs::exists(home.data_dir() / "status.json"); }, 30s))
            << "the service never came up";
    }

    std::string log_text() const { return file_or_nothing(log_file); }

    // Reads the whole log again at each try, so text logged before the call is found as well.
    bool log_says(const std::string& text, std::chrono::milliseconds timeout) const
    {
        return eventually([&] { return log_text().find(text) != std::string::npos; }, timeout);
    }

    // SIGTERM, as systemd stops the unit; the exit status, or -1000 when it
    // did not end within `timeout` (it is killed then).
    int stop_service(std::chrono::milliseconds timeout)
    {
        EXPECT_EQ(::kill(service->pid(), SIGTERM), 0);
        const auto ended = service->wait_for(timeout);
        // The outer value tells whether waiting worked, the inner one whether the child ended in
        // time. Only with both is there an exit status to return.
        if (ended && ended.value()) {
            return *ended.value();
        }
        (void)service->kill();
        (void)service->wait();
        return -1000;
    }

    void add_creators(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command{"add"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const test::CommandRun added = test::run_headless(ORVELLA_HEADLESS_BINARY, home.path(), command);
        ASSERT_EQ(added.status, 0) << added.err;
    }

    // Maps each username to its monitoring flag, so a test can compare all creators at once,
    // whatever their order in the file.
    std::map<std::string, bool> monitoring_flags() const
    {
        std::map<std::string, bool> flags;
        for (const auto& creator : list_in(home.data_dir() / "creators.json")) {
            flags[text_field(creator, "username")] = bool_field(creator, "monitoring");
        }
        return flags;
    }

    // The order of the members matters. `recordings` and `log_file` are built from `home`, and
    // each environment setting from the server above it. Destruction goes the other way, so a
    // setting is gone before its server is.
    test::TempHome home;
    fs::path recordings = home.path() / "Recordings";
    fs::path log_file = home.path() / "service.log";
    test::FakeBackend backend;
    test::ScopedEnv api = backend.use_as_api();
    test::FakeVideoSite site;
    test::ScopedEnv web{"ORVELLA_WEB_BASE_URL", site.base_url()};
    std::unique_ptr<process::Child> service;
};

// A capture left beside a finished recording of the same name: the recording
// is not the recovery's to replace, whether the capture can be saved or not.
struct BesideARecording {
    const char* name;
    bool capture_is_footage;  // a real clip; otherwise bytes no tool can read
    // What must follow "Captures left by an earlier run: " in the log. It is also the sign that
    // the recovery has finished.
    const char* summary;
};

void PrintTo(const BesideARecording& c, std::ostream* os)
{
    *os << c.name;
}

// ServiceRun is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class RecoveryBesideARecording : public ServiceRun, public ::testing::WithParamInterface<BesideARecording> {};

TEST_P(RecoveryBesideARecording, LeavesTheRecordingAsItWas)
{
    const auto& c = GetParam();
    const fs::path mp4 = recordings / "tiktok_a_20240101_120000.mp4";
    const fs::path capture = recordings / "tiktok_a_20240101_120000.part.ts";
    // The plain name is taken by the recording, so a recovered capture has to appear under the
    // same name with _2.
    const fs::path second = recordings / "tiktok_a_20240101_120000_2.mp4";
    ASSERT_TRUE(test::make_clip(mp4, 2.0, "320x240"));
    if (c.capture_is_footage) {
        ASSERT_TRUE(test::make_clip(capture, 1.0));
    } else {
        std::string noise(50 * 1024, '\0');
        // A fixed seed gives the same noise on each run. The unsigned product wraps by definition,
        // and each byte is taken from bits 16 to 23, as the lowest bits of such a generator repeat
        // after very few steps.
        unsigned value = 12345;
        for (char& byte : noise) {
            value = value * 1103515245U + 12345U;
            byte = static_cast<char>(value >> 16);
        }
        test::write_file(capture, noise);
    }
    // Both files are read before the service starts, so the checks below have the untouched bytes
    // to compare with.
    const std::string recording_before = test::read_file(mp4);
    const std::string capture_before = test::read_file(capture);

    start_service();
    ASSERT_TRUE(log_says(std::string("Captures left by an earlier run: ") + c.summary, 60s));
    EXPECT_EQ(stop_service(60s), 0);

    ASSERT_TRUE(fs::exists(mp4)) << "the recording beside the capture was removed";
    // Compared inside EXPECT_TRUE so that a failure prints the message and not the bytes of two
    // video files.
    EXPECT_TRUE(test::read_file(mp4) == recording_before) << "the recording beside the capture was overwritten";
    EXPECT_FALSE(fs::exists(recordings / "tiktok_a_20240101_120000_2.part.ts")) << "the claim of the name is let go";
    const Json library = list_in(home.data_dir() / "recordings.json");
    if (c.capture_is_footage) {
        ASSERT_EQ(library.size(), 1U);
        EXPECT_EQ(text_field(library[0], "file_path"), second.string());
        EXPECT_TRUE(test::decodes_cleanly(second));
        // The capture lasts 1 second and the recording 2, so the limit of 1.5 tells them apart. A
        // file whose duration cannot be read counts as 9 and fails.
        EXPECT_LT(test::media_duration(second).value_or(9.0), 1.5) << "the capture's footage, not the recording's";
        EXPECT_FALSE(fs::exists(capture));
    } else {
        EXPECT_TRUE(library.empty());
        EXPECT_FALSE(fs::exists(second)) << "nothing half-written is left";
        EXPECT_TRUE(file_or_nothing(capture) == capture_before) << "the capture is kept as it was";
    }
}

// One capture of each kind. The real clip must be recovered and the noise must be kept, and the
// summary in the log has to match.
INSTANTIATE_TEST_SUITE_P(ServiceRun, RecoveryBesideARecording,
                         ::testing::Values(BesideARecording{"CaptureRemuxed", true, "1 recovered, 0 kept"},
                                           BesideARecording{"CaptureDamaged", false, "0 recovered, 1 kept"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The system stops the service (a restart, a reboot) while creators are
// live: their recordings are saved, and no one chose to pause them.
TEST_F(ServiceRun, ASigtermDuringLivesSavesThemAndLeavesMonitoringAsItWas)
{
    auto broadcast = test::Broadcast::start({});
    ASSERT_TRUE(broadcast.ok()) << broadcast.error().message;
    const std::vector<std::string> live{"alpha", "bravo", "charlie"};
    add_creators(live);
    // delta is paused from the start and offline, so three captures are expected, not four. It
    // also shows at the end that a flag already off stays off.
    add_creators({"--paused", "delta"});
    for (const auto& name : live) {
        site.set_live(name, broadcast.value()->url(), "Live of " + name);
    }
    site.set_offline("delta");

    start_service();
    ASSERT_TRUE(eventually([&] { return captures_with_data(recordings) == 3; }, 60s)) << "not every live was recorded";
    std::this_thread::sleep_for(2s);  // some footage in each
    // Status 0 within 90 seconds means the service ended by itself, with no kill from the test.
    EXPECT_EQ(stop_service(90s), 0);

    const Json library = list_in(home.data_dir() / "recordings.json");
    std::set<std::string> saved;
    for (const auto& recording : library) {
        saved.insert(text_field(recording, "username"));
        // Each file named in the library is decoded, so an entry that points to a broken or absent
        // MP4 fails here.
        EXPECT_TRUE(test::decodes_cleanly(text_field(recording, "file_path"))) << recording.dump();
    }
    EXPECT_EQ(saved, (std::set<std::string>{live.begin(), live.end()}));
    EXPECT_EQ(captures_with_data(recordings), 0) << "every capture became its MP4";
    // The three live creators must still be monitored. If the shutdown had stopped them the way a
    // user's pause does, their flags would now be false.
    EXPECT_EQ(monitoring_flags(),
              (std::map<std::string, bool>{{"alpha", true}, {"bravo", true}, {"charlie", true}, {"delta", false}}));
}

// Encoders that ignore SIGTERM are ended by waiting and then killing; asked
// one after another, their waits add up past the quit's bound. Each fake
// encoder notes every SIGTERM it gets: every one must have been asked once
// before any is asked again.
TEST_F(ServiceRun, EncodersThatIgnoreSigtermAreAllAskedToEndAtOnce)
{
    const fs::path clip = home.path() / "clip.ts";
    ASSERT_TRUE(test::make_clip(clip, 1.0));
    const fs::path terms = home.path() / "terms.log";
    // These settings have to be in place before start_service(), as the service and the encoders
    // it starts inherit them. The service gets the fake encoder, and the fake one gets the path of
    // the real one.
    test::ScopedEnv ffmpeg{"FFMPEG_PATH", std::string(ORVELLA_TEST_TOOLS_DIR) + "/fake_ffmpeg"};
    test::ScopedEnv real{"REAL_FFMPEG", test::real_tool("ffmpeg").string()};
    test::ScopedEnv mode{"FAKE_FFMPEG_MODE", "capture-notes-term"};
    test::ScopedEnv source{"FAKE_FFMPEG_SOURCE", clip.string()};
    test::ScopedEnv term_log{"FAKE_FFMPEG_TERM_LOG", terms.string()};
    const std::vector<std::string> live{"alpha", "bravo", "charlie"};
    add_creators(live);
    for (const auto& name : live) {
        site.set_live(name, "http://127.0.0.1:9/" + name + ".flv", "Live of " + name);
    }

    start_service();
    ASSERT_TRUE(eventually([&] { return captures_with_data(recordings) == 3; }, 60s)) << "not every live was recorded";
    // The log of signals must be empty until now, or a line from an earlier stop would be counted
    // among the first three.
    ASSERT_TRUE(file_or_nothing(terms).empty()) << "an encoder was ended before the stop";
    EXPECT_EQ(stop_service(120s), 0);

    std::vector<std::string> order;
    std::istringstream lines(file_or_nothing(terms));
    for (std::string line; std::getline(lines, line);) {
        order.push_back(line);
    }
    // Checked with ASSERT because the next line steps three entries into the vector, which is
    // undefined with fewer.
    ASSERT_GE(order.size(), 3U) << file_or_nothing(terms);
    // The first three lines must differ. With encoders A, B and C, the order A, B, C, A gives a
    // set of 3 and passes, while A, A, B gives 2 and fails.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 3).size(), 3U)
        << "an encoder was asked again before every encoder was asked once:\n"
        << file_or_nothing(terms);
    EXPECT_EQ(list_in(home.data_dir() / "recordings.json").size(), 3U) << "what each encoder wrote is saved";
}

}  // namespace
}  // namespace orvella
