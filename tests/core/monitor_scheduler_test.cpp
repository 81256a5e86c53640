/*
 * Tests when the running loop checks each creator: regular rounds, early checks, changes of the
 * list or the interval, hanging checks, stopping, and the back-off after refusals. Time is scaled
 * through wait_length, so the default 60-second interval lasts 300 ms in most tests and a full
 * hour where no regular check may interfere. The tests change something while the loop runs, then
 * count the fake site's checks or wait for log lines. Parameterised tests receive the change as a
 * function that is called with the fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "monitor_fixture.hpp"

namespace orvella::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Rounds of `ms_per_second` x the interval, with a ceiling that never
// stretches them for the few creators of these tests.
class MonitorScheduler : public MonitorFixture {
public:
    // For the changes that the tables below make.
    using MonitorFixture::add_creator;
    using MonitorFixture::creators;
    using MonitorFixture::monitor;

    // Starts the loop with scaled time: 60 s at 5 ms per second make rounds of 300 ms, and at
    // 60,000 ms rounds of one hour. The monitor is built once, so the wait_length given here
    // counts only if monitor() has not been called before in the test.
    MonitorService& started(int ms_per_second = 5)
    {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(settings->set_max_requests_per_second(Json(50)).ok());
        MonitorService& service = monitor({.wait_length = [ms_per_second](int seconds) {
            return std::chrono::milliseconds(ms_per_second * seconds);
        }});
        service.start();
        return service;
    }

    // Counts stay put for `span` (after the checks in flight have ended).
    bool stays(const std::string& username, std::chrono::milliseconds span = 1s)
    {
        // Lets a check that was already under way be counted before the baseline is taken.
        // Otherwise it would look like a new one.
        std::this_thread::sleep_for(100ms);
        const int before = site.check_count(username);
        std::this_thread::sleep_for(span);
        return site.check_count(username) == before;
    }

    // Reads the whole file, lets the change edit it and writes it all back. Anything saved to the
    // file between the read and the write is lost, so no test may save through a store at the same
    // time.
    void rewrite_creators(const std::function<void(Json&)>& change)
    {
        Json list = Json::parse(read_file(home.data_dir() / "creators.json"));
        change(list);
        // Another process replaces the file; the store's listeners hear nothing.
        write_file(home.data_dir() / "creators.json", list.dump(2));
    }
};

// A change to bob's entry while the loop runs. It receives the fixture and bob's id, and
// checked_afterwards is the username under which his checks should then arrive.
struct BetweenChecks {
    const char* name;
    std::function<void(MonitorScheduler&, const std::string& bob_id)> change;
    const char* checked_afterwards;  // nullptr: bob's entry is checked no more
};

void PrintTo(const BetweenChecks& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class MonitorSchedulerListChange : public MonitorScheduler, public ::testing::WithParamInterface<BetweenChecks> {};

TEST_P(MonitorSchedulerListChange, AppliesFromTheNextCheck)
{
    const auto& c = GetParam();
    add_creator("alice", true);
    const std::string bob = add_creator("bob", true);
    started();
    // Two checks show that bob is in the regular rounds and has not merely had his first check at
    // the start.
    ASSERT_TRUE(eventually([&] { return site.check_count("bob") >= 2; }));

    c.change(*this, bob);

    if (c.checked_afterwards == nullptr) {
        EXPECT_TRUE(stays("bob"));
    } else {
        // Two further checks are asked for, so one that was already on its way cannot pass for a
        // regular turn. For "bobby" the count starts at 0.
        const int before = site.check_count(c.checked_afterwards);
        EXPECT_TRUE(eventually([&] { return site.check_count(c.checked_afterwards) >= before + 2; }));
    }
    // The others go on as before.
    const int alice = site.check_count("alice");
    EXPECT_TRUE(eventually([&] { return site.check_count("alice") > alice; }));
}

// The first two rows change the list through the program's own objects. The "InTheFile" rows
// bypass them, so the loop has to see the change by reading the file again.
INSTANTIATE_TEST_SUITE_P(
    Monitor, MonitorSchedulerListChange,
    ::testing::Values(
        BetweenChecks{"Paused", [](auto& t, auto& id) { ASSERT_TRUE(t.monitor().pause_creator(id).ok()); }, nullptr},
        BetweenChecks{"Removed", [](auto& t, auto& id) { ASSERT_TRUE(t.creators->remove(id).ok()); }, nullptr},
        BetweenChecks{"PausedInTheFile",
                      [](auto& t, auto& id) {
                          t.rewrite_creators([&](Json& list) {
                              for (auto& creator : list) {
                                  if (creator["id"] == id) {
                                      creator["monitoring"] = false;
                                  }
                              }
                          });
                      },
                      nullptr},
        BetweenChecks{"RenamedInTheFile",
                      [](auto& t, auto& id) {
                          // The entry keeps its id and only its username changes, so a loop that
                          // remembered the old name for the id would go on checking "bob".
                          t.rewrite_creators([&](Json& list) {
                              for (auto& creator : list) {
                                  if (creator["id"] == id) {
                                      creator["username"] = "bobby";
                                  }
                              }
                          });
                      },
                      "bobby"},
        BetweenChecks{"RemovedInTheFile",
                      [](auto& t, auto& id) {
                          t.rewrite_creators([&](Json& list) {
                              // remove_if moves the kept entries to the front and returns where
                              // the leftovers begin; erase then cuts those off.
                              list.erase(std::remove_if(list.begin(), list.end(),
                                                        [&](const Json& creator) { return creator["id"] == id; }),
                                         list.end());
                          });
                      },
                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One way in which carol comes to be monitored while the loop is in its long wait.
struct SwitchOn {
    const char* name;
    std::function<void(MonitorScheduler&)> action;
};

void PrintTo(const SwitchOn& c, std::ostream* os)
{
    *os << c.name;
}

class MonitorSchedulerSwitchOn : public MonitorScheduler, public ::testing::WithParamInterface<SwitchOn> {};

TEST_P(MonitorSchedulerSwitchOn, IsCheckedWithinSecondsNotAtItsTurn)
{
    add_creator("alice", true);
    add_creator("carol", false);
    // One-hour rounds: only an early check can come in time.
    started(60'000);
    // Alice's check shows that the first round has begun. Carol is switched off at that point, so
    // her count is still 0.
    ASSERT_TRUE(eventually([&] { return site.check_count("alice") == 1; }));

    GetParam().action(*this);

    EXPECT_TRUE(eventually([&] { return site.check_count("carol") == 1; }, 5s));
    // The early check is carol's alone: it must not start a new round for the others.
    EXPECT_EQ(site.check_count("alice"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, MonitorSchedulerSwitchOn,
    ::testing::Values(SwitchOn{"Start",
                               [](auto& t) {
                                   // Carol was added second, so she is entry 1 of the list.
                                   const std::string id = text_field(t.creators->list().value().at(1), "id");
                                   ASSERT_TRUE(t.monitor().start_creator(id).ok());
                               }},
                      SwitchOn{"StartAll", [](auto& t) { ASSERT_TRUE(t.monitor().start_all().ok()); }},
                      SwitchOn{"AddedWhileMonitoring",
                               [](auto& t) {
                                   // Takes out the paused carol first, so that the username comes
                                   // back as a new entry which is monitored from the start.
                                   ASSERT_TRUE(
                                       t.creators->remove(text_field(t.creators->list().value().at(1), "id")).ok());
                                   t.add_creator("carol", true);
                               }},
                      SwitchOn{"AddedByAnotherProcess",
                               [](auto& t) {
                                   // Same exchange as above, but in the file: entry 1 goes and a
                                   // carol with another id is appended, without a call to the
                                   // store.
                                   t.rewrite_creators([](Json& list) {
                                       list.erase(1);
                                       list.push_back(Json{{"id", "from-elsewhere"},
                                                           {"platform", "tiktok"},
                                                           {"username", "carol"},
                                                           {"monitoring", true}});
                                   });
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorScheduler, AnIntervalSetWhileRunningStartsANewRoundAtOnce)
{
    add_creator("alice", true);
    MonitorService& service = started(60'000);
    // Shows that the loop has entered its wait, which at this scale lasts an hour. The new
    // interval has to cut that wait short.
    ASSERT_TRUE(wait_for_line(logs, "Sleeping for 60 seconds..."));

    // Saved before set_poll_interval, because the loop takes the interval from the settings when
    // it begins a wait. In the other order it could wake and read the old 60 again.
    ASSERT_TRUE(settings->set_poll_interval_seconds(Json(5)).ok());
    service.set_poll_interval(5);

    EXPECT_TRUE(wait_for_line(logs, "Sleeping for 5 seconds..."));
    // One wake ends the hour-long wait. The new wait lasts 5 x 60,000 ms, five minutes, so a
    // second wake cannot come during the test.
    EXPECT_EQ(count_lines(logs, "Waking up..."), 1);
    EXPECT_EQ(service.poll_interval(), 5);
}

TEST_F(MonitorScheduler, ACheckLongerThanTheIntervalHoldsUpNobody)
{
    const auto slow = std::make_shared<Gate>();
    // Held before the loop starts, so that alice's very first check is the one that hangs.
    site.hold("alice", slow);
    add_creator("alice", true);
    add_creator("bob", true);
    started();
    ASSERT_TRUE(slow->wait_for_arrivals(1));

    // Rounds of 300 ms go on while alice's check hangs, without a second one of hers.
    EXPECT_TRUE(eventually([&] { return site.check_count("bob") >= 4; }));
    EXPECT_EQ(site.check_count("alice"), 1);

    // Once the hanging check has its answer, alice takes her turns again.
    slow->open();
    EXPECT_TRUE(eventually([&] { return site.check_count("alice") >= 2; }));
}

TEST_F(MonitorScheduler, StopWhileChecksAreInFlightStartsNoJobAndEndsTheLoop)
{
    const auto gate = std::make_shared<Gate>();
    for (const char* name : {"alice", "bob", "carol"}) {
        add_creator(name, true);
        site.set(name, live(name));
        site.hold(name, gate);
    }
    MonitorService& service = started();
    // All three checks are inside the site at the same moment, each with a live answer waiting, so
    // the stop falls between request and answer.
    ASSERT_TRUE(gate->wait_for_arrivals(3));

    service.stop();
    // The quit sequence does not wait for checks that still hang.
    EXPECT_TRUE(eventually([&] { return !service.is_running(); }, 5s));
    EXPECT_TRUE(service.wait_until_recordings_done(30));

    gate->open();
    // Time for the released checks to hand over their live answers. Had the stop not been
    // respected, these would have started recorders.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(recorders.made().empty());
    EXPECT_EQ(service.active_recording_count(), 0);
    EXPECT_EQ(site.checks().size(), 3U);
}

TEST_F(MonitorScheduler, ChecksWaitingForTheirTurnGiveUpAtStop)
{
    // One request a second: the creators after the first wait at the ceiling.
    ASSERT_TRUE(settings->set_max_requests_per_second(Json(1)).ok());
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
        add_creator(name, true);
    }
    // Uses monitor() and not started(), which would set the ceiling to 50 and leave no check
    // waiting.
    MonitorService& service = monitor();
    service.start();
    ASSERT_TRUE(eventually([&] { return !site.checks().empty(); }));

    service.stop();
    const auto made = site.checks().size();
    // At one request a second, checks that had not given up would add about two in this time.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(site.checks().size(), made);
}

TEST_F(MonitorScheduler, RefusedChecksBackOffAndRecover)
{
    const std::string alice = add_creator("alice", true);
    site.set("alice", SiteAnswer{.blocked = true});
    MonitorService& service = started(2);  // rounds of 120 ms

    // Blocked: 0, 0.12, 0.36, 0.84, 1.8 s, ... after the start.
    std::vector<Clock::time_point> seen;
    // Notes the time of each new check by looking at the count every 5 ms, so each time is a few
    // milliseconds late. The inner loop adds one entry for each check, even when two fall between
    // looks.
    const auto watch = [&](std::chrono::milliseconds span) {
        for (const auto end = Clock::now() + span; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
            while (static_cast<int>(seen.size()) < site.check_count("alice")) {
                seen.push_back(Clock::now());
            }
        }
    };
    watch(2500ms);
    ASSERT_GE(seen.size(), 4U);
    // Each wait doubles, give or take the ±20 % jitter (so at least 4/3 of
    // the last); the first wait after the start may be stretched by the
    // start's own packing, so the doubling is judged from the second on.
    for (std::size_t i = 3; i < seen.size(); ++i) {
        // Compares each gap with the one before. For i = 3 the planned times give 0.84 - 0.36 =
        // 0.48 s against 0.36 - 0.12 = 0.24 s. The factor 6/5 lies below the worst jitter case of
        // 4/3 and so leaves room for late looks.
        EXPECT_GT(seen[i] - seen[i - 1], (seen[i - 1] - seen[i - 2]) * 6 / 5) << "check " << i;
    }
    const CheckOutlook blocked = service.check_outlook(alice);
    // Each refused check counts, the first included, so the number equals the checks seen so far.
    EXPECT_EQ(blocked.troubled_checks, static_cast<int>(seen.size()));
    ASSERT_TRUE(blocked.next_check_in);

    site.set("alice", SiteAnswer{});
    const auto unblocked = seen.size();
    // By the doubling above, the sixth check is planned for 1.8 + 1.92 = 3.72 s, after the first
    // watch has ended. Four more seconds cover it and many rounds of 120 ms behind it.
    watch(4000ms);
    // The first answer after the blocks ends the back-off: a check a round.
    ASSERT_GE(seen.size(), unblocked + 5);
    // A regular gap is about 120 ms, while the last back-off gaps were near a second, so 500 ms
    // tells the two apart.
    EXPECT_LT(seen.back() - seen[seen.size() - 2], 500ms);
    EXPECT_EQ(service.check_outlook(alice).troubled_checks, 0);
}

TEST_F(MonitorScheduler, MostChecksRefusedSlowsTheWholeLoopOnce)
{
    for (const char* name : {"alice", "bob", "carol", "dave", "erin"}) {
        add_creator(name, true);
        site.set(name, SiteAnswer{.blocked = true});
    }
    started();

    ASSERT_TRUE(wait_for_line(logs, "checking at half the rate"));
    for (const char* name : {"alice", "bob", "carol", "dave", "erin"}) {
        site.set(name, SiteAnswer{});
    }
    // Gets a longer limit because by now each creator has its own back-off besides the halved
    // rate, so the next answers may be some time away.
    EXPECT_TRUE(wait_for_line(logs, "Live checks get through again", 1, 30s));
    // Counted after the recovery line, so it covers the whole episode: five refused creators give
    // one warning between them.
    EXPECT_EQ(count_lines(logs, "checking at half the rate", "WARNING"), 1);
}

// The state bob is in when an early check is asked for. accepted is what check_soon returns and
// checked is whether a check follows; the two differ when the loop takes the request but finds
// that bob may not be checked.
struct EarlyCase {
    const char* name;
    bool monitored;
    bool recording;
    bool running;
    std::chrono::milliseconds delay;
    bool accepted;
    bool checked;
};

void PrintTo(const EarlyCase& c, std::ostream* os)
{
    *os << c.name;
}

class MonitorSchedulerCheckSoon : public MonitorScheduler, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(MonitorSchedulerCheckSoon, ChecksOnlyWhatMayBeChecked)
{
    const auto& c = GetParam();
    const std::string alice = add_creator("alice", true);
    const std::string bob = add_creator("bob", c.monitored);
    if (c.recording) {
        start_recording_of(bob, "bob");
    }
    // Is 1 when bob is being recorded, from the pass that found him live, and 0 otherwise.
    const int before = site.check_count("bob");
    if (c.running) {
        started(60'000);  // hour-long rounds: no check but the asked one
        // The first round: a check each, bob's only when he may be checked.
        const int bob_first = before + (c.monitored && !c.recording ? 1 : 0);
        ASSERT_TRUE(eventually([&] { return site.check_count("alice") == 1 && site.check_count("bob") == bob_first; }));
    }
    const int first = site.check_count("bob");

    // Taken before the request, so the time measured below cannot come out shorter than the delay.
    const auto asked = Clock::now();
    EXPECT_EQ(monitor().check_soon(bob, c.delay), c.accepted);

    if (c.checked) {
        ASSERT_TRUE(eventually([&] { return site.check_count("bob") == first + 1; }, 5s));
        EXPECT_GE(Clock::now() - asked, c.delay);
        // One request gives one check, not a series.
        EXPECT_TRUE(stays("bob"));
    } else {
        // Watches at least 500 ms beyond the delay, so that a check which was merely late would
        // still be seen.
        EXPECT_TRUE(stays("bob", std::max<std::chrono::milliseconds>(1s, c.delay + 500ms)));
        // stays() takes its baseline after 100 ms. This comparison with the count from before the
        // request also catches a check made in that time.
        EXPECT_EQ(site.check_count("bob"), first);
    }
}

// NotMonitored and BeingRecorded are accepted and come to nothing. The request is refused only
// when no loop is running.
INSTANTIATE_TEST_SUITE_P(Monitor, MonitorSchedulerCheckSoon,
                         ::testing::Values(EarlyCase{"AtOnce", true, false, true, 0ms, true, true},
                                           EarlyCase{"AfterADelay", true, false, true, 700ms, true, true},
                                           EarlyCase{"NotMonitored", false, false, true, 0ms, true, false},
                                           EarlyCase{"BeingRecorded", true, true, true, 0ms, true, false},
                                           EarlyCase{"LoopNotRunning", true, false, false, 0ms, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella::test
