#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "monitor_fixture.hpp"

namespace orvella::test {
namespace {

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
    [[nodiscard]] std::vector<MonitorEvent> events() const
    {
        const std::lock_guard guard(mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<MonitorEventKind> kinds() const
    {
        std::vector<MonitorEventKind> kinds;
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
    MonitorEvents() { told.attach(monitor()); }

    EventLog told;
};

TEST_F(MonitorEvents, ARecordingThatIsSavedIsToldAsStartedOnly)
{
    const std::string a = add_creator("alice", true);
    site.set("alice", live("alice", "Cooking &amp; chat"));
    ASSERT_TRUE(monitor().poll_once().ok());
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

TEST_F(MonitorEvents, AThrowingListenerKeepsTheOthersAndTheRecording)
{
    int later_calls = 0;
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
