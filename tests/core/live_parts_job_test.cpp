// Recording jobs of lives that come in parts: the checks after a drop, the
// linking of parts, the hand-over while a part is saved, and the free-space
// floor. The fakes stand in for the site and ffmpeg; the waits are short.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/monitor/monitor_state.hpp"
#include "core/platform/uuid.hpp"
#include "core/services/settings.hpp"
#include "monitor_fixture.hpp"

namespace orvella::test {
namespace {

using namespace std::chrono_literals;

const std::string RECORDING(STATUS_RECORDING);
const std::string MONITORING(STATUS_MONITORING);
const std::string IDLE(STATUS_IDLE);

class LivePartsJob : public MonitorFixture {
protected:
    // How many checks a reconnect round makes when the creator stays offline.
    static constexpr int ROUND_CHECKS = static_cast<int>(RECONNECT_DELAYS.size());
};

TEST_F(LivePartsJob, ADropStartsTheNextPartAtOnceAndBothPartsShareTheLive)
{
    const std::string a = add_creator("alice", true);
    start_quiet_loop(a);
    auto first = start_recording_of(a, "alice");
    ASSERT_TRUE(first);

    // The connection breaks while the creator is still live: no pass runs,
    // yet the next part begins.
    first->end_stream();
    ASSERT_TRUE(eventually([&] { return recorders.made().size() == 2; }));
    auto second = recorders.made().back();
    ASSERT_TRUE(eventually([&] { return second->running(); }));
    EXPECT_TRUE(monitor().is_recording(a));
    EXPECT_TRUE(wait_for_line(logs, "The stream of alice ended without a stop; checking again at once"));

    site.set("alice", SiteAnswer{});
    second->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    auto saved = library();
    ASSERT_EQ(saved.size(), 2U);
    std::sort(saved.begin(), saved.end(),
              [](const Json& x, const Json& y) { return integer_field(x, "part", 0) < integer_field(y, "part", 0); });
    EXPECT_EQ(saved[0]["part"], 1);
    EXPECT_EQ(saved[1]["part"], 2);
    EXPECT_EQ(saved[0]["live_id"], saved[1]["live_id"]);
    EXPECT_TRUE(uuid::is_canonical_v4(text_field(saved[0], "live_id")));
    EXPECT_NE(saved[0]["file_path"], saved[1]["file_path"]);
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{RECORDING, MONITORING, RECORDING, MONITORING}));
}

// The live ended, but its page still said live at the check that followed:
// the part started then finds no stream, which is no failure to tell.
TEST_F(LivePartsJob, ALaterPartThatFindsNothingIsNotToldAsAFailure)
{
    const std::string a = add_creator("alice", true);
    start_quiet_loop(a);
    std::mutex told_lock;
    std::vector<MonitorEventKind> told;
    monitor().add_event_listener([&](const MonitorEvent& event) {
        const std::lock_guard guard(told_lock);
        told.push_back(event.kind);
    });
    auto first = start_recording_of(a, "alice");
    ASSERT_TRUE(first);
    recorders.set_plan({.produce = false});

    first->end_stream();
    ASSERT_TRUE(eventually([&] { return recorders.made().size() == 2; }));
    site.set("alice", SiteAnswer{});
    recorders.made().back()->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    EXPECT_EQ(library().size(), 1U);
    EXPECT_TRUE(wait_for_line(logs, "No recording data for alice"));
    const std::lock_guard guard(told_lock);
    EXPECT_EQ(told, std::vector<MonitorEventKind>{MonitorEventKind::recording_started});
}

struct CaptureEndCase {
    const char* name;
    CaptureEnd::Reason reason;
    bool produce;          // the capture holds footage
    bool pause_first;      // monitoring is switched off during the capture
    bool checked_again;    // a reconnect round follows
    const char* log_line;  // said when the capture ends, if anything
};

void PrintTo(const CaptureEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class LivePartsCaptureEnd : public LivePartsJob, public ::testing::WithParamInterface<CaptureEndCase> {};

TEST_P(LivePartsCaptureEnd, DecidesWhetherTheCreatorIsCheckedAgain)
{
    const auto& c = GetParam();
    const std::string a = add_creator("alice", true);
    start_quiet_loop(a);
    recorders.set_plan({.produce = c.produce});
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);
    if (c.pause_first) {
        ASSERT_TRUE(monitor().pause_creator(a).ok());
    }
    site.set("alice", SiteAnswer{});  // offline: every check answers no
    const int checks_before = site.check_count("alice");

    if (c.reason == CaptureEnd::Reason::Stopped) {
        ASSERT_TRUE(monitor().stop_recording(a));
    } else {
        recorder->end_stream(c.reason);
    }
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));
    // The round is over well within this (waits are 5 ms per second).
    std::this_thread::sleep_for(500ms);

    // Requests close together may share a check.
    const int checked = site.check_count("alice") - checks_before;
    if (c.checked_again) {
        EXPECT_GE(checked, 1);
        EXPECT_LE(checked, ROUND_CHECKS);
    } else {
        EXPECT_EQ(checked, 0);
    }
    if (*c.log_line != '\0') {
        EXPECT_EQ(count_lines(logs, c.log_line), 1);
    }
    EXPECT_EQ(library().size(), c.produce ? 1U : 0U);
    EXPECT_FALSE(monitor().is_recording(a));
}

INSTANTIATE_TEST_SUITE_P(
    LiveParts, LivePartsCaptureEnd,
    ::testing::Values(CaptureEndCase{"StreamBroke", CaptureEnd::Reason::Ended, true, false, true, ""},
                      CaptureEndCase{"Stalled", CaptureEnd::Reason::Stalled, true, false, true,
                                     "No data from the stream of alice for 20 s; ending this part"},
                      CaptureEndCase{"DiskFull", CaptureEnd::Reason::LowSpace, true, false, false, ""},
                      CaptureEndCase{"NothingCaptured", CaptureEnd::Reason::Ended, false, false, false, ""},
                      CaptureEndCase{"StoppedByTheUser", CaptureEnd::Reason::Stopped, true, false, false, ""},
                      CaptureEndCase{"PausedMeanwhile", CaptureEnd::Reason::Ended, true, true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LivePartsJob, TheNextPartRecordsWhileThePreviousOneIsStillBeingSaved)
{
    const std::string a = add_creator("alice", true);
    start_quiet_loop(a);
    auto saving = std::make_shared<Gate>();
    recorders.set_plan({.saving = saving});
    auto first = start_recording_of(a, "alice");
    ASSERT_TRUE(first);
    recorders.set_plan({});

    first->end_stream();
    ASSERT_TRUE(saving->wait_for_arrivals(1));
    ASSERT_TRUE(eventually([&] { return recorders.made().size() == 2; }));
    auto second = recorders.made().back();
    ASSERT_TRUE(eventually([&] { return second->running(); }));
    EXPECT_EQ(monitor().active_recording_count(), 1);

    site.set("alice", SiteAnswer{});
    second->end_stream();
    // The first part is not saved yet: the wait at quit must not end before it is.
    EXPECT_FALSE(monitor().wait_until_recordings_done(0.3));
    EXPECT_EQ(count_lines(logs, "Timed out waiting for 1 recording(s) to finish", "WARNING"), 1);
    saving->open();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));
    EXPECT_EQ(library().size(), 2U);
    EXPECT_EQ(statuses.for_creator(a).back(), MONITORING);
}

TEST_F(LivePartsJob, BelowTheFreeSpaceFloorNothingStartsAndTheReasonIsKept)
{
    const std::string a = add_creator("alice", true);
    site.set("alice", live("alice"));
    // More than any disk here has free.
    ASSERT_TRUE(settings->set_min_free_space_mb(1024LL * 1024 * 1024).ok());

    ASSERT_TRUE(monitor().poll_once().ok());
    ASSERT_TRUE(monitor().poll_once().ok());

    EXPECT_FALSE(monitor().is_recording(a));
    EXPECT_TRUE(recorders.made().empty());
    const auto detail = monitor().status_detail(a);
    ASSERT_TRUE(detail);
    EXPECT_NE(detail->find("Not recording: "), std::string::npos) << *detail;
    EXPECT_NE(detail->find(recordings_folder.string()), std::string::npos) << *detail;
    EXPECT_EQ(count_lines(logs, "Not recording alice: the recordings folder", "WARNING"), 1) << "once, not each pass";

    ASSERT_TRUE(settings->set_min_free_space_mb(0).ok());
    ASSERT_TRUE(monitor().poll_once().ok());
    EXPECT_TRUE(monitor().is_recording(a));
    EXPECT_FALSE(monitor().status_detail(a));
    EXPECT_EQ(count_lines(logs, "There is room in the recordings folder again; recording alice"), 1);
}

// Which live a new part belongs to, decided when its job is reserved.
TEST_F(LivePartsJob, APartContinuesTheLiveOnlyWithinTheWindow)
{
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        std::optional<Clock::duration> last_part_ended_ago;  // absent: no part of ours
        std::optional<Json> from_library;
        bool continues;
        std::int64_t part;
    };
    const Json earlier{{"id", "r1"}, {"live_id", "from-before"}, {"part", 3}};
    const Case cases[] = {
        {"RightAfterADrop", 2s, std::nullopt, true, 5},
        {"JustWithinTheWindow", RECONNECT_WINDOW - 1s, std::nullopt, true, 5},
        {"AfterTheWindow", RECONNECT_WINDOW + 1s, std::nullopt, false, 1},
        {"AfterARestart", std::nullopt, earlier, false, 4},
        {"NothingBefore", std::nullopt, std::nullopt, false, 1},
    };
    for (const auto& c : cases) {
        MonitorState state(creators, recordings, settings, MonitorOptions{});
        if (c.last_part_ended_ago) {
            state.lives["c1"] = LiveSession{
                .live_id = "ours", .last_part = 4, .capturing = false, .ended = Clock::now() - *c.last_part_ended_ago};
        }
        JobRecord job{.creator_id = "c1", .username = "alice"};
        const StateGuard guard(state.lock);
        assign_part(state, job, c.from_library);

        EXPECT_EQ(job.part, c.part) << c.name;
        if (c.continues) {
            EXPECT_EQ(job.live_id, "ours") << c.name;
        } else if (c.from_library) {
            EXPECT_EQ(job.live_id, "from-before") << c.name;
        } else {
            EXPECT_TRUE(uuid::is_canonical_v4(job.live_id)) << c.name;
        }
        EXPECT_TRUE(state.lives["c1"].capturing) << c.name;
        EXPECT_EQ(state.lives["c1"].last_part, c.part) << c.name;
    }
}

}  // namespace
}  // namespace orvella::test
