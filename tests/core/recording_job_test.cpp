/*
 * Drives recording jobs from the poll that finds a creator live to the saved record, the published
 * statuses and the log lines. Most tests add a creator, let a poll start a job, then end or stop
 * the fake recorder. Jobs finish on threads of their own, so a test has to wait, usually with
 * wait_until_recordings_done, before it reads the library. The fixture's site, recorders, statuses
 * and logs are shared between the monitor and the test. The tests for file names and paths need no
 * monitor and call the naming functions directly, some on a temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "core/monitor/monitor_state.hpp"
#include "core/platform/uuid.hpp"
#include "monitor_fixture.hpp"
#include "support/json_keys.hpp"
#include "support/temp_home.hpp"

namespace orvella::test {
namespace {

// String objects let the expected histories be written as brace lists and compared with the string
// vectors that for_creator returns.
const std::string RECORDING(STATUS_RECORDING);
const std::string STOPPING(STATUS_STOPPING);
const std::string MONITORING(STATUS_MONITORING);
const std::string IDLE(STATUS_IDLE);

class RecordingJob : public MonitorFixture {};

TEST_F(RecordingJob, StreamThatEndsIsSavedAndTheCreatorCheckedAgainAtOnce)
{
    const std::string a = add_creator("alice", true);
    start_quiet_loop(a);
    int throwing_calls = 0;
    // The throwing listener is registered ahead of the one that collects records, so the later
    // checks prove that its exception neither stops the next listener nor loses the recording.
    monitor().add_recording_listener([&](const Json&) {
        ++throwing_calls;
        throw std::runtime_error("listener failure");
    });
    std::vector<Json> told;
    monitor().add_recording_listener([&](const Json& record) { told.push_back(record); });

    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->run_thread_name(), "record-tiktok-a");
    EXPECT_EQ(monitor().active_recording_count(), 1);
    EXPECT_EQ(monitor().get_all_statuses().value().at(0).status, STATUS_RECORDING);
    // The creator has to look offline before the stream ends. The check that follows the end would
    // otherwise find her live and start a second recording.
    site.set("alice", SiteAnswer{});
    // The baseline is taken before end_stream, because the new check may come as soon as the job
    // finishes.
    const int checks_before = site.check_count("alice");
    recorder->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    const auto saved = library();
    ASSERT_EQ(saved.size(), 1U);
    const Json& record = saved[0];
    // A vector comparison covers the order of the keys as well as their names, so adding, dropping
    // or moving a field fails here.
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"id", "creator_id", "platform", "username", "title", "file_path", "file_size",
                                        "duration", "started_at", "ended_at", "status", "live_id", "part"}));
    EXPECT_TRUE(uuid::is_canonical_v4(text_field(record, "id")));
    EXPECT_EQ(record["creator_id"], a);
    EXPECT_EQ(record["platform"], "tiktok");
    EXPECT_EQ(record["username"], "alice");
    EXPECT_EQ(record["title"], "A title");
    const std::filesystem::path file(text_field(record, "file_path"));
    EXPECT_EQ(file, recorder->output_path());
    EXPECT_EQ(file.parent_path(), recordings_folder);
    // The timestamp comes from the running job, so only its shape is checked: eight digits, an
    // underscore and six digits.
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(tiktok_alice_\d{8}_\d{6}\.mp4)"))) << file;
    EXPECT_EQ(record["file_size"], std::filesystem::file_size(file));
    // The duration agrees with the two times below: 1700000007 - 1700000000 = 7 seconds.
    EXPECT_EQ(record["duration"], 7);
    EXPECT_EQ(record["started_at"], 1700000000);
    EXPECT_EQ(record["ended_at"], 1700000007);
    EXPECT_EQ(record["status"], "completed");
    EXPECT_TRUE(uuid::is_canonical_v4(text_field(record, "live_id")));
    EXPECT_EQ(record["part"], 1);

    EXPECT_EQ(throwing_calls, 1);
    ASSERT_EQ(told.size(), 1U);
    // The listener receives the same record that the library holds, not a shortened form of it.
    EXPECT_EQ(told[0], record);
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{RECORDING, MONITORING}));
    EXPECT_FALSE(monitor().is_recording(a));
    EXPECT_EQ(monitor().active_recording_count(), 0);
    EXPECT_EQ(count_lines(logs, "Recorded TikTok stream for alice at " + file.string()), 1);
    EXPECT_TRUE(wait_for_line(logs, "Stream finished for alice"));

    // Without a round: checked at once, then a few times more over the
    // window (requests close together may share a check), then no more.
    EXPECT_TRUE(eventually([&] { return site.check_count("alice") > checks_before; }));
    // This pause gives the repeated checks time to run out before they are counted; counting at
    // once would catch them midway.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Checks made before the stream ended are subtracted: with 1 before and 3 in total, 2 belong
    // to the reconnect window.
    const int reconnect_checks = site.check_count("alice") - checks_before;
    EXPECT_LE(reconnect_checks, static_cast<int>(RECONNECT_DELAYS.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After a further pause the count must stand still, which shows that the repeated checks stop
    // instead of going on while the creator is offline.
    EXPECT_EQ(site.check_count("alice") - checks_before, reconnect_checks);
}

// One title as the site reports it and as the library must store it. No title (nullopt) and an
// empty title are separate inputs with the same result.
struct TitleCase {
    const char* name;
    std::optional<std::string> probed;
    std::string stored;
};

// GoogleTest finds this overload through the type's namespace. Without it a failing case would be
// printed as raw bytes.
void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordingJobTitle : public MonitorFixture, public ::testing::WithParamInterface<TitleCase> {};

// Follows one title through a whole job: "Tom &amp; Jerry" goes in with the live answer, and "Tom
// & Jerry" must be in the record once the stream has ended.
TEST_P(RecordingJobTitle, IsStoredDecoded)
{
    const std::string a = add_creator("alice", true);
    site.set("alice", live("alice", GetParam().probed));
    ASSERT_TRUE(monitor().poll_once().ok());
    auto recorder = recorders.wait_for(stream_url("alice"));
    ASSERT_TRUE(recorder);
    site.set("alice", SiteAnswer{});
    recorder->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    const auto saved = library();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0]["title"], GetParam().stored);
}

// The escaped bytes are UTF-8: C3 A9 for &eacute;, F0 9F 98 80 for &#x1F600; and E2 80 A6 for
// &hellip;. The decoded <b> stays in the title as text and is not stripped as a tag.
INSTANTIATE_TEST_SUITE_P(RecordingJob, RecordingJobTitle,
                         ::testing::Values(TitleCase{"Missing", std::nullopt, "Untitled"},
                                           TitleCase{"Empty", "", "Untitled"},
                                           TitleCase{"Ampersand", "Tom &amp; Jerry", "Tom & Jerry"},
                                           TitleCase{"NamedNumericAndTags", "&lt;b&gt; caf&eacute; &#x1F600; &hellip;",
                                                     "<b> caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA6"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingJob, NoRecordingDataLeavesNothingBehind)
{
    const std::string a = add_creator("alice", true);
    // The capture yields no usable footage but leaves a partial file at the output path, so the
    // job itself has to delete it.
    recorders.set_plan({.produce = false, .leave_partial = true});
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);

    recorder->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    EXPECT_TRUE(library().empty());
    EXPECT_FALSE(std::filesystem::exists(recorder->output_path()));
    EXPECT_EQ(count_lines(logs, "No recording data for alice"), 1);
    EXPECT_EQ(count_lines(logs, "Removed leftover recording file " + recorder->output_path().string()), 1);
    // A failed capture does not switch monitoring off: the creator returns to monitoring just as
    // after a saved stream.
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{RECORDING, MONITORING}));
}

TEST_F(RecordingJob, FolderThatCannotBeCreatedEndsTheJobAtOnce)
{
    const std::string a = add_creator("alice", true);
    const std::string b = add_creator("bob", false);
    // A regular file in the place of a parent folder makes creating the folder fail whatever
    // rights the test runs with.
    write_file(home.path() / "blocker", "a file where a folder should be");
    MonitorService& service = monitor();
    service.set_recordings_dir_override(home.path() / "blocker" / "Recordings");
    site.set("alice", live("alice"));

    ASSERT_TRUE(service.poll_once().ok());
    // The closing status is published from the job, so the test waits for it rather than reading
    // the history straight after the poll.
    ASSERT_TRUE(statuses.wait_for(a, STATUS_MONITORING));

    EXPECT_TRUE(service.wait_until_recordings_done(10));
    EXPECT_FALSE(service.is_recording(a));
    // The folder is needed before a recorder is made, so the failure must come before the factory
    // is called.
    EXPECT_TRUE(recorders.made().empty());
    EXPECT_TRUE(library().empty());
    EXPECT_EQ(count_lines(logs, "Error recording stream: ", "ERROR"), 1);
    // The error also takes the ordinary path for a job without footage, hence this line in
    // addition to the error.
    EXPECT_EQ(count_lines(logs, "No recording data for alice"), 1);
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{RECORDING, MONITORING}));
    EXPECT_TRUE(statuses.for_creator(b).empty());
}

TEST_F(RecordingJob, StopBeforeTheCaptureRecordsNothing)
{
    const std::string a = add_creator("alice", true);
    // The gate holds the job inside recorder creation, which makes a very short moment last long
    // enough to call stop in it.
    auto gate = std::make_shared<Gate>();
    recorders.hold_creation(gate);
    site.set("alice", live("alice"));
    ASSERT_TRUE(monitor().poll_once().ok());
    // Without this wait the stop could run before the job had reached recorder creation, and the
    // test would cover a different case.
    ASSERT_TRUE(gate->wait_for_arrivals(1));

    // The job is reserved but has no recorder yet: the stop waits for it.
    EXPECT_TRUE(monitor().stop_recording(a));
    EXPECT_FALSE(monitoring_flag(a));
    // A stop is a request: the creator counts as recording until the job has wound down, so no
    // second job can take the place.
    EXPECT_TRUE(monitor().is_recording(a));
    gate->open();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    auto recorder = recorders.wait_for(stream_url("alice"));
    ASSERT_TRUE(recorder);
    // The recorder is still created once the gate opens, but it has already been told to stop and
    // must not capture.
    EXPECT_TRUE(recorder->stopped_before_run());
    EXPECT_TRUE(library().empty());
    // The history ends in idle, not monitoring, because stopping by hand also switches the
    // creator's monitoring off.
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{RECORDING, STOPPING, IDLE}));
    EXPECT_FALSE(monitoring_flag(a));
}

TEST_F(RecordingJob, StopDuringTheCaptureKeepsTheFootage)
{
    const std::string a = add_creator("alice", true);
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);

    EXPECT_TRUE(monitor().stop_recording(a));
    // The running recorder is told to stop exactly once; the footage up to then is saved like that
    // of a stream that ended.
    EXPECT_EQ(recorder->stop_calls(), 1);
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    EXPECT_EQ(library().size(), 1U);
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{RECORDING, STOPPING, IDLE}));
    EXPECT_FALSE(monitoring_flag(a));
    // Not recorded again until monitoring is switched on.
    ASSERT_TRUE(monitor().poll_once().ok());
    // The single check is the one that started the recording. The poll above skips the creator
    // although the site still shows her live.
    EXPECT_EQ(site.check_count("alice"), 1);
}

TEST_F(RecordingJob, StopWithoutAJobChangesNothing)
{
    const std::string a = add_creator("alice", true);

    // A known creator without a job and an unknown id both give false. The first must also keep
    // her monitoring flag, since there was nothing to stop.
    EXPECT_FALSE(monitor().stop_recording(a));
    EXPECT_FALSE(monitor().stop_recording("no-such-id"));

    EXPECT_TRUE(monitoring_flag(a));
    EXPECT_EQ(statuses.size(), 0U);
}

TEST_F(RecordingJob, StopThatMeetsTheNaturalEndLeavesTheFinalStatus)
{
    const std::string a = add_creator("alice", true);
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);
    MonitorService& service = monitor();
    // Runs inside stop_recording, after it found the job and before it
    // publishes: the stream ends by itself and the job finishes meanwhile.
    bool ended_inside = false;
    // The creators listener is the way into the middle of stop_recording: changing the monitoring
    // flag there notifies it.
    creators->add_listener([&] {
        if (ended_inside) {
            return;
        }
        // Set before the stream is ended, so that a further notification during the wait below
        // returns early and does not end the stream twice.
        ended_inside = true;
        recorder->end_stream();
        // This wait can succeed only if stop_recording notifies without holding a lock that the
        // finishing job needs.
        EXPECT_TRUE(eventually([&] { return !service.is_recording(a); }));
    });

    EXPECT_TRUE(service.stop_recording(a));

    EXPECT_TRUE(ended_inside);
    // No stopping status may appear here. Published after the job's idle, it would stay as the
    // last word and the creator would seem to be stopping for good.
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{RECORDING, IDLE}));
    EXPECT_EQ(service.get_all_statuses().value().at(0).status, STATUS_IDLE);
    // The job frees the creator before its recording is saved.
    EXPECT_TRUE(eventually([&] { return library().size() == 1U; }));
    EXPECT_EQ(library().size(), 1U);
}

// Pausing acts on monitoring, not on a capture in progress. It shows in the status the job leaves
// behind: idle instead of monitoring.
TEST_F(RecordingJob, PauseDuringARecordingLetsItFinishAsIdle)
{
    const std::string a = add_creator("alice", true);
    const std::string b = add_creator("bob", false);
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);

    ASSERT_TRUE(monitor().pause_creator(a).ok());
    // Switching everyone on and off again moves bob through monitoring to idle, while alice must
    // keep her recording status through all three calls.
    ASSERT_TRUE(monitor().start_all().ok());
    ASSERT_TRUE(monitor().pause_all().ok());
    EXPECT_EQ(monitor().get_all_statuses().value().at(0).status, STATUS_RECORDING);
    EXPECT_TRUE(recorder->running());

    recorder->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{RECORDING, IDLE}));
    EXPECT_EQ(statuses.for_creator(b), (std::vector<std::string>{MONITORING, IDLE}));
    EXPECT_EQ(library().size(), 1U);
}

TEST_F(RecordingJob, StopAllStopsEveryJobAndCountsThem)
{
    MonitorService& service = monitor();
    // With nothing to stop the count is 0 and no log line is written.
    EXPECT_EQ(service.stop_all_recordings(), 0);
    EXPECT_EQ(count_lines(logs, "Force-stopped"), 0);

    const std::string a = add_creator("alice", true);
    const std::string b = add_creator("bob", true);
    site.set("alice", live("alice"));
    site.set("bob", live("bob"));
    ASSERT_TRUE(service.poll_once().ok());
    // Both jobs are counted as soon as the poll returns, even if their recorders do not exist yet.
    EXPECT_EQ(service.active_recording_count(), 2);

    // The monitor is stopped first so that no new job can start while the running ones are being
    // ended.
    service.stop();
    EXPECT_EQ(service.stop_all_recordings(), 2);
    ASSERT_TRUE(service.wait_until_recordings_done(10));

    EXPECT_EQ(count_lines(logs, "Force-stopped 2 active recording(s)"), 1);
    EXPECT_FALSE(monitoring_flag(a));
    EXPECT_FALSE(monitoring_flag(b));
    // Jobs stopped before or after their recorder existed: both leave a record
    // only when a capture ran.
    int captured = 0;
    // The number of records depends on timing. If one recorder ran and the other was stopped
    // beforehand, captured is 1 and the library must hold 1.
    for (const auto& recorder : recorders.made()) {
        captured += recorder->stopped_before_run() ? 0 : 1;
    }
    EXPECT_EQ(static_cast<int>(library().size()), captured);
    EXPECT_EQ(statuses.for_creator(a).back(), IDLE);
    EXPECT_EQ(statuses.for_creator(b).back(), IDLE);
}

TEST_F(RecordingJob, StopAllCanLeaveTheCreatorsMonitored)
{
    const std::string a = add_creator("alice", true);
    const std::string b = add_creator("bob", true);
    site.set("alice", live("alice"));
    site.set("bob", live("bob"));
    ASSERT_TRUE(monitor().poll_once().ok());
    ASSERT_EQ(monitor().active_recording_count(), 2);

    monitor().stop();
    // The argument changes what the stop does to the creators: their monitoring flags stay on and
    // their last status is monitoring, where the default leaves them off and idle.
    EXPECT_EQ(monitor().stop_all_recordings(CreatorAfterStop::monitored), 2);
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    EXPECT_EQ(count_lines(logs, "Force-stopped 2 active recording(s)"), 1);
    EXPECT_TRUE(monitoring_flag(a));
    EXPECT_TRUE(monitoring_flag(b));
    EXPECT_EQ(statuses.for_creator(a).back(), MONITORING);
    EXPECT_EQ(statuses.for_creator(b).back(), MONITORING);
}

// An encoder that ignores the request to end holds its stop for seconds; the
// stops of several must not wait for one another.
TEST_F(RecordingJob, StopAllEndsTheEncodersSideBySide)
{
    // While this gate is closed, a recorder's stop does not return, like an encoder that takes its
    // time.
    const auto stopping = std::make_shared<Gate>();
    recorders.set_plan(FakeRecorders::Plan{.stopping = stopping});
    const std::vector<std::string> names{"alice", "bob", "carol"};
    for (const auto& name : names) {
        add_creator(name, true);
        site.set(name, live(name));
    }
    ASSERT_TRUE(monitor().poll_once().ok());
    // A job may be registered before its capture runs. The stops reach the gate only from running
    // recorders, so all three must be running first.
    ASSERT_TRUE(eventually([&] {
        const auto made = recorders.made();
        return made.size() == names.size() &&
               std::all_of(made.begin(), made.end(), [](const auto& recorder) { return recorder->running(); });
    }));

    monitor().stop();
    // The call blocks until the gate opens, so it needs its own thread; made here, it would never
    // reach the line that opens the gate.
    auto stopped = std::async(std::launch::async, [&] { return monitor().stop_all_recordings(); });
    // Three arrivals at a closed gate are possible only if the stops run at the same time. One
    // after another, the first would hold the gate and the count would stay at 1.
    const bool side_by_side = stopping->wait_for_arrivals(static_cast<int>(names.size()));
    // Opened before the result is checked, because a future from std::async blocks until its task
    // ends, and a closed gate would hang a failing test.
    stopping->open();
    EXPECT_TRUE(side_by_side) << "each stop waited for the one before it to end";
    EXPECT_EQ(stopped.get(), 3);
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));
    EXPECT_EQ(library().size(), names.size());
}

TEST_F(RecordingJob, WaitReportsJobsStillRunning)
{
    const std::string a = add_creator("alice", true);
    // With no job running the wait succeeds even when it is given no time.
    EXPECT_TRUE(monitor().wait_until_recordings_done(0));
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);

    EXPECT_FALSE(monitor().wait_until_recordings_done(0));
    // A negative timeout is treated as already over: it returns false and does not wait forever.
    EXPECT_FALSE(monitor().wait_until_recordings_done(-5));
    EXPECT_FALSE(monitor().wait_until_recordings_done(0.3));

    // Each of the three waits that timed out logs one warning, the one with a negative timeout
    // included.
    EXPECT_EQ(count_lines(logs, "Timed out waiting for 1 recording(s) to finish", "WARNING"), 3);
    // Offline first, so that the end of this stream is not followed by a new recording that would
    // keep the last wait from finishing.
    site.set("alice", SiteAnswer{});
    recorder->end_stream();
    EXPECT_TRUE(monitor().wait_until_recordings_done(10));
}

TEST_F(RecordingJob, NoJobStartsOnceTheStopIsRequested)
{
    const std::string a = add_creator("alice", true);
    site.set("alice", live("alice"));
    monitor().stop();

    // The poll itself still succeeds after the stop; it just must not turn a live creator into a
    // job.
    ASSERT_TRUE(monitor().poll_once().ok());

    EXPECT_FALSE(monitor().is_recording(a));
    EXPECT_TRUE(statuses.for_creator(a).empty());
}

// A username and the complete file name it must give with the fixed timestamp 20250307_140509.
struct FileNameCase {
    const char* name;
    std::string username;
    std::string file_name;
};

void PrintTo(const FileNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordingJobFileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(RecordingJobFileName, StaysInsideTheFolder)
{
    const auto name = recording_file_name(GetParam().username, "20250307_140509");
    EXPECT_EQ(name, GetParam().file_name);
    // A path's filename equals the whole text only when the text holds no folder part, so this
    // catches a separator that survived.
    EXPECT_EQ(std::filesystem::path(name).filename().string(), name);
}

// Each forbidden character becomes one underscore. In a:b*c?"<>| the last five give five, and the
// one before the date makes six. Dots are kept, since ".." is harmless once the slashes are gone.
// The control character case passes its length, 5, because a plain C string would end at the
// embedded null.
INSTANTIATE_TEST_SUITE_P(
    RecordingJob, RecordingJobFileName,
    ::testing::Values(FileNameCase{"Plain", "alice.b_2", "tiktok_alice.b_2_20250307_140509.mp4"},
                      FileNameCase{"NonAsciiKept", "caf\xC3\xA9", "tiktok_caf\xC3\xA9_20250307_140509.mp4"},
                      FileNameCase{"Separators", "a/../../b\\c", "tiktok_a_.._.._b_c_20250307_140509.mp4"},
                      FileNameCase{"WindowsReserved", "a:b*c?\"<>|", "tiktok_a_b_c______20250307_140509.mp4"},
                      FileNameCase{"ControlCharacters", std::string("a\nb\0c", 5), "tiktok_a_b_c_20250307_140509.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingJobPath, ANameInUseIsNeverReused)
{
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        std::string expected;
    };
    // A name counts as taken if either its .mp4 or its .part.ts exists. In SecondTakenToo the
    // first blocks the plain name and the second blocks _2, so _3 is chosen.
    const Case cases[] = {
        {"FreeFolder", {}, "tiktok_alice_20251026_023000.mp4"},
        {"RecordingThere", {"tiktok_alice_20251026_023000.mp4"}, "tiktok_alice_20251026_023000_2.mp4"},
        {"CaptureThere", {"tiktok_alice_20251026_023000.part.ts"}, "tiktok_alice_20251026_023000_2.mp4"},
        {"SecondTakenToo",
         {"tiktok_alice_20251026_023000.mp4", "tiktok_alice_20251026_023000_2.part.ts"},
         "tiktok_alice_20251026_023000_3.mp4"},
        {"OtherCreatorIgnored", {"tiktok_bob_20251026_023000.mp4"}, "tiktok_alice_20251026_023000.mp4"},
    };
    for (const auto& c : cases) {
        // A fresh folder per case, because a call leaves a claim behind that would shift the
        // numbers of the next case.
        TempHome folder;
        for (const auto& name : c.existing) {
            write_file(folder.path() / name, "earlier footage");
        }
        const auto found = free_recording_path(folder.path(), "alice", "20251026_023000");
        ASSERT_TRUE(found.ok()) << c.name;
        const auto chosen = found.value();
        EXPECT_EQ(chosen, folder.path() / c.expected) << c.name;
        for (const auto& name : c.existing) {
            EXPECT_EQ(read_file(folder.path() / name), "earlier footage") << c.name;
        }
        // The name is claimed: its capture file now exists, empty.
        auto capture = chosen;
        // Only the last extension is replaced, so name.mp4 becomes name.part.ts, the file that
        // marks the name as claimed.
        capture.replace_extension(".part.ts");
        EXPECT_TRUE(std::filesystem::is_regular_file(capture)) << c.name;
        EXPECT_EQ(read_file(capture), "") << c.name;
    }
}

// With every name taken, a taken one would be handed out and ffmpeg's "-y"
// would overwrite an earlier capture.
TEST(RecordingJobPath, WhenEveryNameIsTakenNoneIsHandedOut)
{
    TempHome folder;
    write_file(folder.path() / "tiktok_alice_20251026_023000.mp4", "earlier footage");
    // The plain name stands for number 1, so the suffixes run from 2 up to and including
    // MAX_NAME_NUMBER. Leaving out the last would leave one name free.
    for (int number = 2; number <= MAX_NAME_NUMBER; ++number) {
        write_file(folder.path() / ("tiktok_alice_20251026_023000_" + std::to_string(number) + ".part.ts"),
                   "earlier footage");
    }

    const auto found = free_recording_path(folder.path(), "alice", "20251026_023000");

    ASSERT_FALSE(found.ok()) << found.value();
    EXPECT_NE(found.error().message.find("is taken in " + folder.path().string()), std::string::npos);
    // A refused request must not leave a claim beside the finished recording it ran into.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "tiktok_alice_20251026_023000.part.ts"));
    EXPECT_EQ(read_file(folder.path() / "tiktok_alice_20251026_023000.mp4"), "earlier footage");
}

// Looking for a free name and then creating the file in a separate step could give two threads the
// same one. The claim has to succeed for one caller only.
TEST(RecordingJobPath, JobsStartingInTheSameSecondGetNamesOfTheirOwn)
{
    TempHome folder;
    constexpr int JOBS = 8;
    // Sized in advance so that each thread writes to its own element and the vector never moves
    // while they run.
    std::vector<std::filesystem::path> chosen(JOBS);
    std::vector<std::thread> threads;
    for (int i = 0; i < JOBS; ++i) {
        // The index is captured by value because the loop changes it while threads run; the folder
        // and the vector outlive the threads, which are joined below.
        threads.emplace_back(
            [&, i] { chosen[i] = free_recording_path(folder.path(), "alice", "20251026_023000").value(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // adjacent_find compares neighbours only, so equal paths have to be sorted next to each other
    // first.
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(std::adjacent_find(chosen.begin(), chosen.end()), chosen.end()) << "two jobs share a name";
}

TEST_F(RecordingJob, TheClaimedCaptureIsGoneWhenNoRecorderWroteIt)
{
    const std::string a = add_creator("alice", true);
    // The factory returns a null recorder, so nothing takes over the capture file that was created
    // to claim the name, and the job has to remove it.
    monitor(MonitorOptions{.make_recorder = [](const std::string&, const std::filesystem::path&) {
        return std::shared_ptr<StreamRecorder>();
    }});
    site.set("alice", live("alice"));

    ASSERT_TRUE(monitor().poll_once().ok());
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    std::vector<std::filesystem::path> left;
    // The whole folder is listed because the claimed name contains the time of the run and is not
    // known here.
    for (const auto& entry : std::filesystem::directory_iterator(recordings_folder)) {
        left.push_back(entry.path());
    }
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    EXPECT_FALSE(monitor().is_recording(a));
}

}  // namespace
}  // namespace orvella::test
