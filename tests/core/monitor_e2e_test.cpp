// The monitor with its real parts, as the application builds them: the probe
// against the local fake video site, ffmpeg recording a real live stream on
// loopback, the stores and the settings in a temporary home.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <regex>

#include "core/app_services.hpp"
#include "core/platform/uuid.hpp"
#include "core/services/credentials.hpp"
#include "monitor_test_support.hpp"
#include "support/fake_video_site.hpp"
#include "support/live_stream.hpp"
#include "support/log_text.hpp"
#include "support/media.hpp"
#include "support/temp_home.hpp"

#include "core/services/creator_store.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"

namespace orvella::test {
namespace {

using namespace std::chrono_literals;

// Held as std::string so that the expected sequences below can be written as plain vectors of
// strings and compared with what the status log returns.
const std::string RECORDING(STATUS_RECORDING);
const std::string STOPPING(STATUS_STOPPING);
const std::string MONITORING(STATUS_MONITORING);
const std::string IDLE(STATUS_IDLE);

class MonitorEndToEnd : public ::testing::Test {
protected:
    // Members are built before this body runs, so the settings store exists here, and the folder
    // is set before a test first asks for the monitor.
    MonitorEndToEnd() { EXPECT_TRUE(settings->set_recordings_dir(folder).ok()); }

    // Ends the loop and the jobs while the fake site, the settings and the temporary home still
    // exist, since members are destroyed only after this body. A test may already have made the
    // same calls, so they have to bear being repeated.
    ~MonitorEndToEnd() override
    {
        // A test that never called monitor() started nothing.
        if (!monitor_) {
            return;
        }
        // The loop is told to stop before the recordings are, so that it does not start a new job
        // while the others are being ended.
        monitor_->stop();
        monitor_->stop_all_recordings();
        EXPECT_TRUE(monitor_->wait_until_recordings_done(30));
        EXPECT_TRUE(eventually([this] { return !monitor_->is_running(); }, 30s));
    }

    // The real probe and recorder; only the loop's waits are shortened.
    static AppServices services_in(const TempHome& home)
    {
        AppServicesOptions options;
        options.data_dir = home.data_dir();
        options.credentials = std::make_shared<MemoryCredentialStore>();
        // The length the loop asks for is ignored: each wait is 200 ms, so several passes fit
        // easily into the 30 s limits used below.
        options.wait_length = [](int) { return std::chrono::milliseconds(200); };
        auto built = build_app_services(std::move(options));
        if (!built) {
            ADD_FAILURE() << built.error().message;
            return {};
        }
        return std::move(built).value();
    }

    // Takes the monitor from the services on the first call and attaches the status log just that
    // once, so no status is noted twice. Tests must come through here: with services.monitor used
    // directly, the log would stay empty and the destructor would stop nothing.
    MonitorService& monitor()
    {
        if (!monitor_) {
            monitor_ = services.monitor;
            statuses.attach(*monitor_);
        }
        return *monitor_;
    }

    // Switches the creator on through the monitor instead of writing the flag to the store. That
    // publishes a first MONITORING, which is why the expected status sequences start with it.
    std::string add_monitored(const std::string& username)
    {
        auto added = creators->add("tiktok", username);
        EXPECT_TRUE(added.ok());
        const std::string id = text_field(added.value(), "id");
        EXPECT_TRUE(monitor().start_creator(id).ok());
        return id;
    }

    // A failed read and an unknown id both count as not monitored.
    bool monitoring_flag(const std::string& id) const
    {
        auto creator = creators->get(id);
        return creator.ok() && creator.value() && bool_field(*creator.value(), "monitoring");
    }

    // A list that cannot be read fails the test and comes back empty, so callers need only check
    // the size.
    std::vector<Json> library() const
    {
        auto listed = recordings->list();
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? listed.value() : std::vector<Json>{};
    }

    // Files in the recordings folder whose names end in `suffix`.
    std::vector<std::filesystem::path> files_ending(const std::string& suffix) const
    {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        // With the error_code overload a folder that does not exist yet gives an empty range
        // instead of an exception, so "no files" also holds when nothing was ever recorded.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().filename().string().ends_with(suffix)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // Waits until the creator's capture file holds at least `bytes`.
    bool capture_holds(const std::string& username, std::uintmax_t bytes)
    {
        // The folder is listed anew at each try, because RECORDING is published before the capture
        // file has to exist.
        return eventually(
            [&] {
                for (const auto& file : files_ending(".part.ts")) {
                    std::error_code error;
                    // The underscore after the name keeps a longer name from matching:
                    // "tiktok_bob_" does not fit a file that starts with "tiktok_bobby_".
                    if (file.filename().string().starts_with("tiktok_" + username + "_") &&
                        std::filesystem::file_size(file, error) >= bytes) {
                        return true;
                    }
                }
                return false;
            },
            30s);
    }

    // Gives null after noting the failure, so each test asserts on the pointer before it uses the
    // stream's address.
    static std::unique_ptr<LiveStream> live_stream(std::chrono::seconds duration)
    {
        auto stream = LiveStream::start({.duration = duration});
        EXPECT_TRUE(stream.ok()) << (stream.ok() ? "" : stream.error().message);
        return stream.ok() ? std::move(stream).value() : nullptr;
    }

    // The order of these members matters, as they are built from top to bottom: the site must be
    // up before its addresses go into the environment, and the environment must be set before the
    // services are built. They are destroyed in reverse, so the services go before the site and
    // the home.
    TempHome home;
    FakeVideoSite site;
    ScopedEnv web{"ORVELLA_WEB_BASE_URL", site.base_url()};
    ScopedEnv api{"ORVELLA_API_BASE_URL", site.api_base_url()};
    ScopedEnv webcast{"ORVELLA_WEBCAST_BASE_URL", site.base_url()};
    LogCapture logs;
    std::filesystem::path folder = home.path() / "Videos" / "Streams";
    AppServices services = services_in(home);
    // These share ownership of the services' own stores, so a test reads the same objects and does
    // not open the files a second time.
    std::shared_ptr<SettingsStore> settings = services.settings;
    std::shared_ptr<CreatorStore> creators = services.creators;
    std::shared_ptr<RecordingStore> recordings = services.recordings;
    StatusLog statuses;

private:
    // Null until monitor() is first called; the destructor relies on this.
    std::shared_ptr<MonitorService> monitor_;
};

// Follows one recording from the live page to the library, with the stream ending by itself, and
// then checks that the loop goes on probing the creator.
TEST_F(MonitorEndToEnd, StreamThatEndsIsInTheLibraryAndTheCreatorIsProbedAgain)
{
    constexpr int STREAM_SECONDS = 4;
    auto stream = live_stream(std::chrono::seconds(STREAM_SECONDS));
    ASSERT_TRUE(stream);
    const std::string a = add_monitored("alice");
    site.set_live("alice", stream->url(), "Tom &amp; Jerry &#x1F3AE;");
    // The two clock readings enclose the whole job, so the record's start and end times must lie
    // between them.
    const std::int64_t before = std::time(nullptr);

    monitor().start();
    ASSERT_TRUE(statuses.wait_for(a, STATUS_RECORDING, 1, 30s)) << log_text(logs);
    // Offline once its one stream is taken, so the pass after the job sees it so.
    site.set_offline("alice");
    // The first MONITORING came from add_monitored, so the second one marks the end of the job.
    ASSERT_TRUE(statuses.wait_for(a, STATUS_MONITORING, 2, 60s)) << log_text(logs);
    const std::int64_t after = std::time(nullptr);
    // Counted after the job has ended, so a higher count can only come from a new probe.
    const int probes = site.request_count("/@alice/live");
    EXPECT_TRUE(eventually([&] { return site.request_count("/@alice/live") > probes; }, 30s));

    const auto saved = library();
    ASSERT_EQ(saved.size(), 1U) << log_text(logs);
    const Json& record = saved[0];
    EXPECT_TRUE(uuid::is_canonical_v4(text_field(record, "id")));
    EXPECT_EQ(record["creator_id"], a);
    EXPECT_EQ(record["platform"], "tiktok");
    EXPECT_EQ(record["username"], "alice");
    // The page title holds HTML entities and the record must hold the decoded text: "&amp;"
    // becomes "&", and "&#x1F3AE;" becomes the four UTF-8 bytes F0 9F 8E AE.
    EXPECT_EQ(record["title"], "Tom & Jerry \xF0\x9F\x8E\xAE");
    const std::filesystem::path file(text_field(record, "file_path"));
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(tiktok_alice_\d{8}_\d{6}\.mp4)"))) << file;
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(record["file_size"], std::filesystem::file_size(file));
    const std::int64_t duration = integer_field(record, "duration", -1);
    // A stream of 4 seconds may be recorded as 3, 4 or 5.
    EXPECT_LE(std::abs(duration - STREAM_SECONDS), 1) << duration;
    const auto measured = media_duration(file);
    ASSERT_TRUE(measured);
    // The stored duration is the measured one with its fraction cut off: 4.9 seconds would be
    // stored as 4.
    EXPECT_EQ(duration, static_cast<std::int64_t>(*measured));
    // A missing field reads as -1, which is below the first clock reading and so fails the next
    // check.
    const std::int64_t started = integer_field(record, "started_at", -1);
    const std::int64_t ended = integer_field(record, "ended_at", -1);
    EXPECT_GE(started, before);
    EXPECT_LE(started, ended);
    EXPECT_LE(ended, after);
    // The time on the clock may differ from the footage by 2 seconds: with a duration of 4, a span
    // of 6 passes and 7 fails.
    EXPECT_LE(std::abs((ended - started) - duration), 2);
    EXPECT_EQ(record["status"], "completed");

    EXPECT_TRUE(files_ending(".part.ts").empty());
    EXPECT_EQ(files_ending(".mp4"), std::vector<std::filesystem::path>{file});
    const auto published = statuses.for_creator(a);
    ASSERT_GE(published.size(), 3U);
    // Only the first three are compared, because the loop is still running and may publish more.
    EXPECT_EQ(std::vector<std::string>(published.begin(), published.begin() + 3),
              (std::vector<std::string>{MONITORING, RECORDING, MONITORING}));
    EXPECT_TRUE(monitoring_flag(a));
}

// Stopping one creator's recording saves what was captured and also switches that creator's
// monitoring off, while the loop itself keeps running.
TEST_F(MonitorEndToEnd, StopDuringTheCaptureKeepsTheFootageAndEndsIdle)
{
    auto stream = live_stream(30s);
    ASSERT_TRUE(stream);
    const std::string a = add_monitored("alice");
    site.set_live("alice", stream->url(), "Long stream");
    monitor().start();
    ASSERT_TRUE(statuses.wait_for(a, STATUS_RECORDING, 1, 30s)) << log_text(logs);
    // Waits for 64 KiB of capture, so that there is footage to save when the stop comes.
    ASSERT_TRUE(capture_holds("alice", 64 * 1024)) << log_text(logs);

    EXPECT_TRUE(monitor().stop_recording(a));
    // The library is read only after this wait, since stop_recording does not itself wait for the
    // file to be finished.
    ASSERT_TRUE(monitor().wait_until_recordings_done(30)) << log_text(logs);

    const auto saved = library();
    ASSERT_EQ(saved.size(), 1U) << log_text(logs);
    const std::filesystem::path file(text_field(saved[0], "file_path"));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_GE(integer_field(saved[0], "duration", -1), 1);
    EXPECT_TRUE(decodes_cleanly(file));
    EXPECT_TRUE(files_ending(".part.ts").empty());
    EXPECT_FALSE(monitoring_flag(a));
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{MONITORING, RECORDING, STOPPING, IDLE}));

    // Switched off: later passes leave the creator alone.
    const int probes = site.request_count("/@alice/live");
    const int sleeps = count_lines(logs, "Sleeping for");
    // A pass already under way at the count may write the first new line, but the second needs
    // another full pass. With 5 lines counted, the wait is for 7, and the probe count must not
    // have moved by then.
    ASSERT_TRUE(wait_for_line(logs, "Sleeping for", sleeps + 2, 30s));
    EXPECT_EQ(site.request_count("/@alice/live"), probes);
}

// The stop arrives between the RECORDING status and the start of the capture. The job must still
// end through STOPPING and IDLE, leaving neither a file nor a record.
TEST_F(MonitorEndToEnd, StopBeforeTheCaptureRecordsNothingAndEndsIdlePromptly)
{
    auto stream = live_stream(30s);
    ASSERT_TRUE(stream);
    const std::string a = add_monitored("alice");
    site.set_live("alice", stream->url(), "Never captured");
    MonitorService& service = monitor();
    // The user presses Stop as soon as "Live · Recording" shows, before the
    // job thread has even begun.
    service.add_status_listener([&](const std::string& id, const std::string& status) {
        if (id == a && status == RECORDING) {
            EXPECT_TRUE(service.stop_recording(a));
        }
    });

    service.start();
    // The limit of 10 seconds is well below the stream's 30, so IDLE cannot come from the stream
    // running out.
    ASSERT_TRUE(statuses.wait_for(a, STATUS_IDLE, 1, 10s)) << log_text(logs);

    EXPECT_TRUE(service.wait_until_recordings_done(10));
    EXPECT_TRUE(library().empty());
    EXPECT_TRUE(files_ending(".mp4").empty());
    EXPECT_TRUE(files_ending(".part.ts").empty());
    EXPECT_FALSE(monitoring_flag(a));
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{MONITORING, RECORDING, STOPPING, IDLE}));
    EXPECT_EQ(count_lines(logs, "Recording stopped by user."), 1) << log_text(logs);
    EXPECT_EQ(count_lines(logs, "No recording data for alice"), 1);
}

TEST_F(MonitorEndToEnd, StopWhileAProbeIsUnderWayStartsNoJob)
{
    auto stream = live_stream(30s);
    ASSERT_TRUE(stream);
    const std::string a = add_monitored("alice");
    site.set_live("alice", stream->url(), "Found too late");
    // Shared with the handler, which the site keeps after this test body has ended.
    auto gate = std::make_shared<Gate>();
    site.set_on_request([gate](const std::string& path) {
        // Only the live page is held back; other requests pass straight through.
        if (path == "/@alice/live") {
            gate->wait();
        }
    });

    monitor().start();
    // An arrival at the gate proves that the probe is under way when stop() is called, so the
    // "live" answer reaches a loop that has already been told to end.
    ASSERT_TRUE(gate->wait_for_arrivals(1, 30s));
    monitor().stop();
    // Opened only after stop() has returned, so stop() must not wait for the loop: the loop cannot
    // end while its probe is held here.
    gate->open();
    ASSERT_TRUE(eventually([&] { return !monitor().is_running(); }, 30s));

    EXPECT_EQ(count_lines(logs, "Checking live status for alice"), 1);
    EXPECT_FALSE(monitor().is_recording(a));
    EXPECT_EQ(statuses.for_creator(a), std::vector<std::string>{MONITORING});
    EXPECT_TRUE(files_ending(".part.ts").empty());
    // The loop reaches its wait once and leaves it without waking for another pass.
    EXPECT_EQ(count_lines(logs, "Sleeping for"), 1);
    EXPECT_EQ(count_lines(logs, "Waking up..."), 0);
}

TEST_F(MonitorEndToEnd, QuitOrderSavesEveryRunningRecording)
{
    auto first = live_stream(30s);
    auto second = live_stream(30s);
    ASSERT_TRUE(first && second);
    const std::string a = add_monitored("alice");
    const std::string b = add_monitored("bob");
    site.set_live("alice", first->url(), "First");
    site.set_live("bob", second->url(), "Second");
    monitor().start();
    ASSERT_TRUE(statuses.wait_for(a, STATUS_RECORDING, 1, 30s)) << log_text(logs);
    ASSERT_TRUE(statuses.wait_for(b, STATUS_RECORDING, 1, 30s)) << log_text(logs);
    // Both captures must hold data before the close, or there might be nothing to save for one of
    // them.
    ASSERT_TRUE(capture_holds("alice", 64 * 1024) && capture_holds("bob", 64 * 1024)) << log_text(logs);

    // What the window does on close.
    monitor().stop();
    // The result counts the recordings told to stop, not those already saved; the wait that
    // follows is what lets both files be finished.
    EXPECT_EQ(monitor().stop_all_recordings(), 2);
    EXPECT_TRUE(monitor().wait_until_recordings_done(30));

    const auto saved = library();
    ASSERT_EQ(saved.size(), 2U) << log_text(logs);
    for (const auto& record : saved) {
        EXPECT_TRUE(std::filesystem::exists(text_field(record, "file_path")));
        EXPECT_GE(integer_field(record, "duration", -1), 1);
    }
    EXPECT_TRUE(files_ending(".part.ts").empty());
    EXPECT_EQ(count_lines(logs, "Force-stopped 2 active recording(s)"), 1);
    // Stopping everything switches off the monitoring of each recorded creator, just as stopping a
    // single one does.
    for (const auto& id : {a, b}) {
        EXPECT_FALSE(monitoring_flag(id));
        EXPECT_EQ(statuses.for_creator(id).back(), IDLE);
    }
}

TEST_F(MonitorEndToEnd, BlockedChecksAreCountedUntilAnAnswerComes)
{
    const std::string a = add_monitored("alice");
    site.set_blocked("alice");

    // poll_once makes a single pass without the loop, so the number of checks is exactly the
    // number of calls.
    for (int pass = 0; pass < BLOCKED_CHECKS_WARNING; ++pass) {
        ASSERT_TRUE(monitor().poll_once().ok());
    }
    EXPECT_EQ(monitor().blocked_check_count(a), BLOCKED_CHECKS_WARNING);
    EXPECT_EQ(count_lines(logs, "IP Blocked By WAF while checking live status for alice"), BLOCKED_CHECKS_WARNING);
    // Every blocked check writes its own line above, but the warning is written once, when the
    // count reaches BLOCKED_CHECKS_WARNING.
    EXPECT_EQ(count_lines(logs, "blocked by the site's firewall", "WARNING"), 1);

    site.set_offline("alice");
    ASSERT_TRUE(monitor().poll_once().ok());
    // Being offline is an answer too, so it sets the count back to zero.
    EXPECT_EQ(monitor().blocked_check_count(a), 0);
}

// Passes that find the creator live but record nothing: the creator stays
// monitored, the library and the folder stay empty.
struct NothingRecorded {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    // Prepares the site and the monitor before the loop is started, so the first pass already
    // meets the case.
    std::function<void(FakeVideoSite& site, MonitorService& monitor, const std::filesystem::path& home)> arrange;
    // True when the pass gets as far as publishing RECORDING before it fails.
    bool job_started;
    const char* log_line;
};

// GoogleTest finds this function by the argument's type and shows the case's name instead of the
// bytes of the struct.
void PrintTo(const NothingRecorded& c, std::ostream* os)
{
    *os << c.name;
}

// The first base brings the real parts, the second brings GetParam(), which TEST_P needs.
class MonitorEndToEndNothingRecorded : public MonitorEndToEnd, public ::testing::WithParamInterface<NothingRecorded> {};

TEST_P(MonitorEndToEndNothingRecorded, CreatorStaysMonitoring)
{
    const auto& c = GetParam();
    const std::string a = add_monitored("alice");
    c.arrange(site, monitor(), home.path());

    monitor().start();
    // The pass after the first one has probed the creator again.
    ASSERT_TRUE(eventually([&] { return site.request_count("/@alice/live") >= 2; }, 60s)) << log_text(logs);
    monitor().stop();
    ASSERT_TRUE(monitor().wait_until_recordings_done(30));
    ASSERT_TRUE(eventually([&] { return !monitor().is_running(); }, 30s));

    EXPECT_GE(count_lines(logs, c.log_line), 1) << log_text(logs);
    if (!c.job_started) {
        // Found live with nothing to record: neither offline nor a failed check.
        EXPECT_EQ(count_lines(logs, "is not streaming yet"), 0) << log_text(logs);
        EXPECT_EQ(count_lines(logs, "Error checking live status"), 0) << log_text(logs);
    }
    EXPECT_EQ(statuses.for_creator(a).back(), MONITORING);
    const auto published = statuses.for_creator(a);
    // Only presence is compared, because each further pass may start another job that fails in the
    // same way, and so publish RECORDING again.
    EXPECT_EQ(std::count(published.begin(), published.end(), RECORDING) > 0, c.job_started);
    EXPECT_EQ(monitor().get_all_statuses().value().at(0).status, STATUS_MONITORING);
    EXPECT_FALSE(monitor().is_recording(a));
    EXPECT_TRUE(library().empty());
    EXPECT_TRUE(files_ending(".mp4").empty());
    EXPECT_TRUE(files_ending(".part.ts").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, MonitorEndToEndNothingRecorded,
    ::testing::Values(
        NothingRecorded{"FolderCannotBeCreated",
                        [](FakeVideoSite& site, MonitorService& monitor, const std::filesystem::path& home) {
                            // A plain file in the place of the parent folder makes creating
                            // "blocker/Recordings" fail whatever rights the user running the tests
                            // has.
                            write_file(home / "blocker", "a file where the folder should be");
                            monitor.set_recordings_dir_override(home / "blocker" / "Recordings");
                            site.set_live("alice", "http://127.0.0.1:9/live.flv", "Unsaved");
                        },
                        true, "Error recording stream: "},
        NothingRecorded{"StreamFailsAtOnce",
                        [](FakeVideoSite& site, MonitorService&, const std::filesystem::path&) {
                            // A port that was free a moment ago has no listener, so the connection
                            // is refused at once. If no free port is found, port 9 is used.
                            const auto port = free_loopback_port();
                            site.set_live("alice", "http://127.0.0.1:" + std::to_string(port.value_or(9)) + "/live.flv",
                                          "Gone");
                        },
                        true, "No recording data for alice"},
        NothingRecorded{"LiveWithoutStreamUrl",
                        [](FakeVideoSite& site, MonitorService&, const std::filesystem::path&) {
                            // With StreamQuality::Neither the address given is not used. The
                            // expected log line only shows that a check was made; the two zero
                            // counts in the test prove that it was read as neither offline nor
                            // failed.
                            site.set_live("alice", "unused", "No stream data", StreamQuality::Neither);
                        },
                        false, "Checking live status for alice"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella::test
