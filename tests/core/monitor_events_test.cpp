/*
 * Checks which events the monitor tells its listeners, how often, and with what details. Each test
 * sets the fake site's answer, runs passes by hand with poll_once(), and ends the fake recorder's
 * stream to let a job finish. Jobs run apart from the test, so it waits for them before it reads
 * the library or the final list of events. The monitor counts blocked checks and remembers a
 * refusal for lack of space between passes, so the order of answers and passes in a test decides
 * how many events are told.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "monitor_fixture.hpp"

namespace orvella::test {
namespace {

const std::string MONITORING(STATUS_MONITORING);
const std::string IDLE(STATUS_IDLE);

// Notes every event the monitor tells, from whichever thread.
class EventLog final {
public:
    void attach(MonitorService& monitor)
    {
        monitor.add_event_listener([this](const MonitorEvent& event) {
            const std::lock_guard guard(mutex_);
            events_.push_back(event);
        });
    }
    // Returns a copy made under the lock, so a test can read it while the monitor's threads go on
    // adding events.
    [[nodiscard]] std::vector<MonitorEvent> events() const
    {
        const std::lock_guard guard(mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<MonitorEventKind> kinds() const
    {
        std::vector<MonitorEventKind> kinds;
        // events() takes the lock for this method too; holding it here as well would deadlock,
        // since std::mutex is not recursive.
        for (const auto& event : events()) {
            kinds.push_back(event.kind);
        }
        return kinds;
    }

private:
    mutable std::mutex mutex_;
    std::vector<MonitorEvent> events_;
};

class MonitorEvents : public MonitorFixture {
protected:
    // The first call to monitor() creates it, so it is made here with the default options, and
    // options a test passes later have no effect.
    MonitorEvents() { told.attach(monitor()); }

    EventLog told;
};

TEST_F(MonitorEvents, ARecordingThatIsSavedIsToldAsStartedOnly)
{
    const std::string a = add_creator("alice", true);
    site.set("alice", live("alice", "Cooking &amp; chat"));
    ASSERT_TRUE(monitor().poll_once().ok());
    // The job creates its recorder some time after the pass returns, so the test has to wait for
    // it.
    auto recorder = recorders.wait_for(stream_url("alice"));
    ASSERT_TRUE(recorder);
    recorder->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    ASSERT_EQ(told.kinds(), std::vector<MonitorEventKind>{MonitorEventKind::recording_started});
    const MonitorEvent started = told.events().at(0);
    EXPECT_EQ(started.creator_id, a);
    EXPECT_EQ(started.username, "alice");
    EXPECT_EQ(started.title, "Cooking & chat");
    EXPECT_EQ(library().size(), 1U) << "saving is told through the recording listener";
}

TEST_F(MonitorEvents, ARecordingThatLeavesNothingIsToldAsFailedWithTheReason)
{
    // Set before the recorder is made: its stream will end without leaving a file.
    recorders.set_plan({.produce = false});
    const std::string a = add_creator("alice", true);
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);
    recorder->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    ASSERT_EQ(told.kinds(),
              (std::vector<MonitorEventKind>{MonitorEventKind::recording_started, MonitorEventKind::recording_failed}));
    const MonitorEvent failed = told.events().at(1);
    EXPECT_EQ(failed.username, "alice");
    EXPECT_EQ(failed.title, "A title");
    EXPECT_EQ(failed.detail, "nothing was captured");
}

TEST_F(MonitorEvents, ALibraryThatCannotBeWrittenFailsTheRecording)
{
    const std::string a = add_creator("alice", true);
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);
    // A folder where recordings.json should be: the record cannot be saved.
    std::filesystem::remove(home.data_dir() / "recordings.json");
    std::filesystem::create_directories(home.data_dir() / "recordings.json");
    recorder->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));

    ASSERT_EQ(told.kinds().size(), 2U);
    EXPECT_EQ(told.kinds()[1], MonitorEventKind::recording_failed);
    EXPECT_NE(told.events()[1].detail.find("could not be added to the library"), std::string::npos)
        << told.events()[1].detail;
}

TEST_F(MonitorEvents, BlockedChecksAreToldOnceAtTheWarningCount)
{
    const std::string a = add_creator("alice", true);
    site.set("alice", SiteAnswer{.blocked = true});
    // The two passes beyond the limit show that the warning is not repeated, and that the event
    // carries the count at which it was told.
    for (int pass = 0; pass < BLOCKED_CHECKS_WARNING + 2; ++pass) {
        ASSERT_TRUE(monitor().poll_once().ok());
    }
    ASSERT_EQ(told.kinds(), std::vector<MonitorEventKind>{MonitorEventKind::checks_blocked});
    EXPECT_EQ(told.events()[0].creator_id, a);
    EXPECT_EQ(told.events()[0].username, "alice");
    EXPECT_EQ(told.events()[0].blocked_checks, BLOCKED_CHECKS_WARNING);

    // A check that gets through starts a new count, and a new warning.
    site.set("alice", SiteAnswer{.live = false});
    ASSERT_TRUE(monitor().poll_once().ok());
    site.set("alice", SiteAnswer{.blocked = true});
    for (int pass = 0; pass < BLOCKED_CHECKS_WARNING; ++pass) {
        ASSERT_TRUE(monitor().poll_once().ok());
    }
    EXPECT_EQ(told.kinds().size(), 2U);
}

// Below the free-space floor a live creator shows why it is not recorded,
// and it is told once for each stretch without room, not at every check.
TEST_F(MonitorEvents, ALiveRefusedForSpaceIsShownAndToldOnceUntilThereIsRoom)
{
    const std::string a = add_creator("alice", true);
    site.set("alice", live("alice"));
    // ASSERT_TRUE needs a function that returns void, and a failure here leaves only the lambda,
    // not the test.
    const auto set_floor = [&](std::int64_t megabytes) {
        ASSERT_TRUE(settings->set_min_free_space_mb(megabytes).ok());
    };
    // 1,073,741,824 megabytes, which is 2 to the power of 50 bytes when a megabyte is 2 to the
    // power of 20.
    set_floor(1024LL * 1024 * 1024);  // more than any disk here has
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(monitor().poll_once().ok());
    }
    const std::string no_room(STATUS_NO_ROOM);
    // There is no MONITORING before it, because add_creator writes the flag to the store without
    // telling the monitor. Three refusals publish the status once.
    EXPECT_EQ(statuses.for_creator(a), std::vector<std::string>{no_room});
    ASSERT_EQ(told.kinds(), std::vector<MonitorEventKind>{MonitorEventKind::low_disk_space});
    EXPECT_EQ(told.events()[0].creator_id, a);
    EXPECT_EQ(told.events()[0].username, "alice");
    EXPECT_NE(told.events()[0].detail.find(" free in " + recordings_folder.string()), std::string::npos)
        << told.events()[0].detail;
    const auto shown = monitor().get_all_statuses();
    ASSERT_TRUE(shown.ok());
    ASSERT_EQ(shown.value().size(), 1U);
    EXPECT_EQ(shown.value()[0].status, no_room);

    // Paused it is idle; switched on again it still has no room. Offline,
    // the refusal lasts while the disk stays full.
    ASSERT_TRUE(monitor().pause_creator(a).ok());
    ASSERT_TRUE(monitor().start_creator(a).ok());
    site.set("alice", SiteAnswer{});
    ASSERT_TRUE(monitor().poll_once().ok());
    // No MONITORING comes between IDLE and the second refusal, since the disk is still full.
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{no_room, IDLE, no_room}));

    // Room again while offline: back to monitoring, and a later refusal is
    // told again.
    set_floor(0);
    ASSERT_TRUE(monitor().poll_once().ok());
    EXPECT_FALSE(monitor().status_detail(a));
    EXPECT_EQ(count_lines(logs, "There is room in the recordings folder again"), 1);
    set_floor(1024LL * 1024 * 1024);
    site.set("alice", live("alice"));
    ASSERT_TRUE(monitor().poll_once().ok());
    // The second event belongs to this new refusal; the pause, the restart and the offline passes
    // added none.
    EXPECT_EQ(told.kinds().size(), 2U);

    set_floor(0);
    ASSERT_TRUE(monitor().poll_once().ok());
    ASSERT_TRUE(recorders.wait_for(stream_url("alice")));
    EXPECT_EQ(statuses.for_creator(a),
              (std::vector<std::string>{no_room, IDLE, no_room, MONITORING, no_room, std::string(STATUS_RECORDING)}));
    EXPECT_EQ(told.kinds().back(), MonitorEventKind::recording_started);
    site.set("alice", SiteAnswer{});
    // The job lasts until its stream is ended, so without this the wait below would run out.
    recorders.made().back()->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));
}

TEST_F(MonitorEvents, AThrowingListenerKeepsTheOthersAndTheRecording)
{
    int later_calls = 0;
    // Added ahead of the counting listener, so the count stays at zero unless the monitor catches
    // the exception for each listener separately.
    monitor().add_event_listener([](const MonitorEvent&) { throw std::runtime_error("listener failure"); });
    monitor().add_event_listener([&](const MonitorEvent&) { ++later_calls; });
    const std::string a = add_creator("alice", true);
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);
    EXPECT_EQ(later_calls, 1);
    recorder->end_stream();
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));
    EXPECT_EQ(library().size(), 1U);
}

}  // namespace
}  // namespace orvella::test
