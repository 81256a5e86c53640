/*
 * Tests when each creator is checked and how requests are spaced, on simulated time. The schedule
 * tests set the creators, begin a cycle, then step a time point forward and take what is due,
 * reporting the start and outcome of each check back to the schedule. The pacer tests inject a
 * clock instead: one jumps over every wait, so hundreds of turns take no real time, and one stands
 * still until moved, so real threads can be held in a wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/monitor/check_schedule.hpp"
#include "core/monitor/request_pacer.hpp"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using TimePoint = SchedulerClock::TimePoint;
using Duration = SchedulerClock::Duration;

// Well away from the epoch, so a default-constructed TimePoint lies far in the past.
const TimePoint T0 = TimePoint{} + 1000h;

// Stands for a caller that is free to check any creator at once.
CheckSchedule::Availability always(const std::string& /*id*/)
{
    return CheckSchedule::Availability::Now;
}

std::vector<ScheduledCreator> creators(int count)
{
    std::vector<ScheduledCreator> list;
    for (int i = 0; i < count; ++i) {
        list.push_back({"id" + std::to_string(i), "user" + std::to_string(i)});
    }
    return list;
}

struct Taken {
    TimePoint at;
    CheckPick pick;
};

// Everything due from `from` to `to`, looked at every 10 ms.
std::vector<Taken> take_all(CheckSchedule& schedule, TimePoint from, TimePoint to)
{
    std::vector<Taken> taken;
    for (TimePoint now = from; now <= to; now += 10ms) {
        // Several checks can be due in one step, so each step is drained until nothing is
        // returned. Every check is started and answered on the spot, so none is still running at
        // the next step.
        while (auto pick = schedule.take_due(now, always)) {
            schedule.note_started(pick->id, now);
            schedule.note_outcome(pick->id, CheckOutcome::Answered);
            taken.push_back({now, *pick});
        }
    }
    return taken;
}

double seconds_between(TimePoint a, TimePoint b)
{
    return std::chrono::duration<double>(b - a).count();
}

TEST(MonitorCheckSchedule, SpreadsOneCheckPerCreatorEvenlyOverTheCycle)
{
    CheckSchedule schedule(7);
    EXPECT_EQ(schedule.set_creators(creators(10)).size(), 10U);
    // Ten creators over 10 s get slots of 1 s each.
    schedule.begin_cycle(T0, 10s);

    const auto taken = take_all(schedule, T0, T0 + 10s);
    ASSERT_EQ(taken.size(), 10U);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        // Never checked before: list order; each in its own second, jittered.
        EXPECT_EQ(taken[i].pick.id, "id" + std::to_string(i));
        EXPECT_FALSE(taken[i].pick.early);
        // The offset into the creator's own slot: id3 taken at 3.4 s gives 0.4. The bounds keep
        // each check in the middle part of its slot, with 0.01 s of slack for the 10 ms steps.
        const double offset = seconds_between(T0, taken[i].at) - static_cast<double>(i);
        EXPECT_GE(offset, 0.29) << i;
        EXPECT_LE(offset, 0.71) << i;
    }

    // The next cycle keeps each creator about one cycle from its last check.
    schedule.begin_cycle(T0 + 10s, 10s);
    const auto next = take_all(schedule, T0 + 10s, T0 + 20s);
    ASSERT_EQ(next.size(), 10U);
    for (std::size_t i = 0; i < next.size(); ++i) {
        EXPECT_EQ(next[i].pick.id, taken[i].pick.id);
        // Both checks fall between about 0.3 and 0.7 of the same slot, so the gap differs from 10
        // s by at most about 0.4 s; the rest is slack for the steps.
        EXPECT_NEAR(seconds_between(taken[i].at, next[i].at), 10.0, 0.45) << i;
    }
}

TEST(MonitorCheckSchedule, ASlotWidthCapPacksTheCycleAtItsStart)
{
    CheckSchedule schedule(7);
    schedule.set_creators(creators(10));
    // Spread evenly, the slots would be 6 s wide. The 100 ms cap shrinks them, so all ten fit into
    // the first second.
    schedule.begin_cycle(T0, 60s, 100ms);

    const auto taken = take_all(schedule, T0, T0 + 60s);
    ASSERT_EQ(taken.size(), 10U);
    EXPECT_LE(seconds_between(T0, taken.back().at), 1.0);
}

TEST(MonitorCheckSchedule, EarlyRequestsComeFirstAndNearbyOnesJoin)
{
    CheckSchedule schedule(7);
    schedule.set_creators(creators(3));
    // Three creators over 30 s get 10 s slots, with their checks near 5, 15 and 25 s.
    schedule.begin_cycle(T0, 30s);
    schedule.request_check("id2", T0 + 1s);
    schedule.request_check("id2", T0 + 1500ms);  // served by the one before
    schedule.request_check("id2", T0 + 20s);
    schedule.request_check("unknown", T0);  // not watched: ignored

    EXPECT_EQ(schedule.next_due(T0), T0 + 1s);
    const auto taken = take_all(schedule, T0, T0 + 30s);
    std::vector<std::pair<std::string, bool>> order;
    for (const auto& t : taken) {
        order.emplace_back(t.pick.id, t.pick.early);
    }
    // id2's early check at 1 s comes before id0's slot at about 5 s, and its
    // own slot (at about 25 s) is passed over after the early check at 20 s.
    const std::vector<std::pair<std::string, bool>> expected{
        {"id2", true}, {"id0", false}, {"id1", false}, {"id2", true}};
    EXPECT_EQ(order, expected);
    // The tolerance is one 10 ms step plus a little for rounding.
    EXPECT_NEAR(seconds_between(T0, taken.front().at), 1.0, 0.011);
    EXPECT_NEAR(seconds_between(T0, taken.back().at), 20.0, 0.011);
}

TEST(MonitorCheckSchedule, AnEarlyRequestWaitsWhileItsCreatorIsBeingChecked)
{
    CheckSchedule schedule(7);
    schedule.set_creators(creators(2));
    // Two slots of 50 s each, so no regular check can be due in the first two seconds and whatever
    // take_due returns there comes from an early request.
    schedule.begin_cycle(T0, 100s);
    schedule.request_check("id1", T0);

    // Later must keep the request: nothing is returned at T0, yet id1 is still handed out a second
    // afterwards.
    const auto busy = [](const std::string& id) {
        return id == "id1" ? CheckSchedule::Availability::Later : CheckSchedule::Availability::Now;
    };
    EXPECT_FALSE(schedule.take_due(T0, busy));
    const auto later = schedule.take_due(T0 + 1s, always);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->id, "id1");

    schedule.request_check("id0", T0 + 2s);
    // Never discards a due request where Later keeps it. Had it been kept, the next check below
    // would be at T0 + 2 s.
    const auto never = [](const std::string&) { return CheckSchedule::Availability::Never; };
    EXPECT_FALSE(schedule.take_due(T0 + 2s, never));
    // Dropped: what is left for id0 is its slot, a quarter into the cycle.
    EXPECT_GT(*schedule.outlook("id0").next_check, T0 + 10s);
}

TEST(MonitorCheckSchedule, BackOffDoublesPerRefusalUpToTenMinutes)
{
    // From the second refusal on the wait is the cycle doubled per refusal: 2 gives 120 s, 3 gives
    // 240 s, 4 gives 480 s, and 5 would give 960 s but is held at 600 s. The count of 30 shows
    // that a long streak stays at the limit too.
    const std::vector<std::pair<int, Duration>> cases{{0, 0s},   {1, 0s},   {2, 120s}, {3, 240s},
                                                      {4, 480s}, {5, 600s}, {30, 600s}};
    for (const auto& [troubled, wait] : cases) {
        EXPECT_EQ(CheckSchedule::backoff(troubled, 60s), wait) << troubled;
    }
    // Twice 15 minutes is already over the limit, so the limit itself is returned.
    EXPECT_EQ(CheckSchedule::backoff(2, 15min), Duration(MAX_CHECK_BACKOFF));
}

TEST(MonitorCheckSchedule, ARefusedCreatorSitsOutCyclesUntilAnAnswerComes)
{
    CheckSchedule schedule(7);
    schedule.set_creators(creators(2));
    std::map<std::string, int> checks;
    TimePoint now = T0;
    // Moves the shared now through one 10 s cycle. The end is excluded, so the next cycle begins
    // exactly where this one stopped. The given outcome goes to id0, while id1 is answered every
    // time.
    const auto run_cycle = [&](CheckOutcome id0_outcome) {
        schedule.begin_cycle(now, 10s);
        for (const TimePoint end = now + 10s; now < end; now += 10ms) {
            while (auto pick = schedule.take_due(now, always)) {
                schedule.note_started(pick->id, now);
                schedule.note_outcome(pick->id, pick->id == "id0" ? id0_outcome : CheckOutcome::Answered);
                ++checks[pick->id];
            }
        }
    };
    // Refusals 1 and 2 come a cycle apart; then 2, 4 and 8 cycles.
    std::vector<int> id0_by_cycle;
    for (int cycle = 0; cycle < 16; ++cycle) {
        const int before = checks["id0"];
        // Blocked and Failed alternate to show that both add to the same streak.
        run_cycle(cycle % 2 == 0 ? CheckOutcome::Blocked : CheckOutcome::Failed);
        id0_by_cycle.push_back(checks["id0"] - before);
    }
    // With 10 s cycles the waits after refusals 2, 3 and 4 are 20, 40 and 80 s, which puts the
    // checks in cycles 0, 1, 3, 7 and 15.
    EXPECT_EQ(id0_by_cycle, (std::vector<int>{1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(checks["id1"], 16);
    EXPECT_EQ(schedule.outlook("id0").troubled_checks, 5);
    EXPECT_GE(*schedule.outlook("id0").next_check, now + 70s);

    // Once its check is answered it is back to one per cycle.
    for (int cycle = 0; cycle < 20 && checks["id0"] == 5; ++cycle) {
        // After five refusals the wait is 160 s, or 16 cycles, so the sixth check comes within the
        // 20 cycles allowed; the limit keeps the loop finite if it does not.
        run_cycle(CheckOutcome::Answered);
    }
    const int after = checks["id0"];
    run_cycle(CheckOutcome::Answered);
    run_cycle(CheckOutcome::Answered);
    EXPECT_EQ(checks["id0"], after + 2);
    EXPECT_EQ(schedule.outlook("id0").troubled_checks, 0);
}

struct ListChange {
    const char* name;
    std::vector<ScheduledCreator> list;
    // The ids that set_creators must report as new.
    std::vector<std::string> added;
    std::vector<std::pair<std::string, std::string>> picked;  // (id, username), in order
};

void PrintTo(const ListChange& c, std::ostream* os)
{
    *os << c.name;
}

class MonitorCheckScheduleList : public ::testing::TestWithParam<ListChange> {};

TEST_P(MonitorCheckScheduleList, ChangesBetweenChecksApplyToTheRestOfTheCycle)
{
    const auto& c = GetParam();
    CheckSchedule schedule(7);
    schedule.set_creators({{"a", "alice"}, {"b", "bob"}, {"c", "carol"}});
    schedule.begin_cycle(T0, 30s);
    // b's own slot comes at about 15 s and this request at 20 s, before c's slot at about 25 s.
    // That is why b appears twice in a row in the expected lists.
    schedule.request_check("b", T0 + 20s);

    // The list is replaced after the cycle was planned. A removed creator loses both its slot and
    // its request, a new username shows up in picks already planned, and of two entries with the
    // same id the first one counts.
    EXPECT_EQ(schedule.set_creators(c.list), c.added);
    std::vector<std::pair<std::string, std::string>> picked;
    for (const auto& t : take_all(schedule, T0, T0 + 30s)) {
        picked.emplace_back(t.pick.id, t.pick.username);
    }
    EXPECT_EQ(picked, c.picked);
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, MonitorCheckScheduleList,
    ::testing::Values(ListChange{"Unchanged",
                                 {{"a", "alice"}, {"b", "bob"}, {"c", "carol"}},
                                 {},
                                 {{"a", "alice"}, {"b", "bob"}, {"b", "bob"}, {"c", "carol"}}},
                      ListChange{"Removed", {{"a", "alice"}, {"c", "carol"}}, {}, {{"a", "alice"}, {"c", "carol"}}},
                      ListChange{"Renamed",
                                 {{"a", "alice"}, {"b", "bobby"}, {"c", "carol"}},
                                 {},
                                 {{"a", "alice"}, {"b", "bobby"}, {"b", "bobby"}, {"c", "carol"}}},
                      // An added creator has no slot until the next cycle: the caller asks for an early check.
                      ListChange{"Added",
                                 {{"a", "alice"}, {"b", "bob"}, {"c", "carol"}, {"d", "dave"}},
                                 {"d"},
                                 {{"a", "alice"}, {"b", "bob"}, {"b", "bob"}, {"c", "carol"}}},
                      ListChange{"DuplicateIdCountsOnce", {{"a", "alice"}, {"a", "again"}}, {}, {{"a", "alice"}}},
                      ListChange{"Emptied", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A clock that jumps to every deadline it is asked to wait for.
class JumpingClock final : public SchedulerClock {
public:
    [[nodiscard]] TimePoint now() const override { return now_; }
    void wait_until(std::unique_lock<std::mutex>& /*lock*/, std::condition_variable& /*changed*/,
                    TimePoint deadline) const override
    {
        // A deadline already passed must not turn time back. The lock stays held and nothing is
        // waited for, so this clock suits a test with a single thread.
        now_ = std::max(now_, deadline);
    }

private:
    // Mutable because wait_until is const in the interface but has to move the time.
    mutable TimePoint now_ = T0;
};

TEST(MonitorRequestPacer, NoSecondHoldsMoreTurnsThanTheCeiling)
{
    for (const double rate : {1.0, 5.0, 20.0}) {
        const auto clock = std::make_shared<JumpingClock>();
        RequestPacer pacer(clock, rate);
        std::vector<TimePoint> turns;
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(pacer.acquire());
            turns.push_back(clock->now());
        }
        std::size_t most = 0;
        // Opens a one-second window at each turn and counts the turns inside it; one exactly a
        // second later falls outside.
        for (std::size_t i = 0; i < turns.size(); ++i) {
            std::size_t j = i;
            while (j < turns.size() && turns[j] - turns[i] < 1s) {
                ++j;
            }
            most = std::max(most, j - i);
        }
        EXPECT_LE(most, static_cast<std::size_t>(rate)) << rate;
        // The lower bound catches a pacer that is far too slow. At a rate of 20 turns come every
        // 55 ms, so a window holds 19, between 18 and 20.
        EXPECT_GE(most, static_cast<std::size_t>(rate / PACING_HEADROOM)) << rate;
        EXPECT_EQ(pacer.granted(), 200U);
    }
}

// A clock that moves only when the test moves it; waits look at it often.
class ManualClock final : public SchedulerClock {
public:
    [[nodiscard]] TimePoint now() const override
    {
        // The test thread sets the time while waiting threads read it, so both sides take this
        // mutex.
        const std::lock_guard guard(mutex_);
        return now_;
    }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                    TimePoint /*deadline*/) const override
    {
        // Returns after about a millisecond whatever the deadline, leaving the pacer to look at
        // the clock again. That is why set need not notify anyone, while a notification on changed
        // can still end the wait sooner.
        changed.wait_for(lock, 1ms);
    }
    void set(TimePoint when)
    {
        const std::lock_guard guard(mutex_);
        now_ = when;
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_ = T0;
};

// Polls for about 5 s at most, so a condition that never comes true fails the test instead of
// blocking it here.
bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(MonitorRequestPacer, InterruptWakesWaitersAndForgetsTheirTurns)
{
    const auto clock = std::make_shared<ManualClock>();
    RequestPacer pacer(clock, 10);  // a turn every 110 ms
    // The first turn is granted at once, at T0. The clock then stands still, so the three waiters
    // cannot get theirs.
    ASSERT_TRUE(pacer.acquire());
    std::atomic<int> refused = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] { refused += pacer.acquire() ? 0 : 1; });
    }
    // Gives the threads time to start waiting. One that comes late is refused as well, since
    // acquire keeps returning false until resume is called.
    std::this_thread::sleep_for(50ms);
    pacer.interrupt();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(refused, 3);
    EXPECT_FALSE(pacer.acquire());

    pacer.resume();
    std::atomic<bool> granted = false;
    std::thread next([&] { granted = pacer.acquire(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(granted) << "a turn came before the spacing after the last granted one";
    // The next turn follows the last granted one, not the three given up.
    clock->set(T0 + 110ms);
    EXPECT_TRUE(eventually([&] { return granted.load(); }));
    next.join();
    // The turn at T0 and the one after resume; refused calls are not counted.
    EXPECT_EQ(pacer.granted(), 2U);
}

}  // namespace
}  // namespace orvella
