/*
 * Tests the monitor through its public calls, from published statuses and saved flags to single
 * passes, the loop and thread names. Passes run through poll_once, which returns when the pass is
 * over, so the checks it made can be judged at once, while recorders start on their own and are
 * waited for. Loop tests follow log lines or counts, since the loop runs on another thread. Where
 * a change has to fall between a check's start and its answer, a Gate holds the answer back until
 * the change is made.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/platform/thread_name.hpp"
#include "monitor_fixture.hpp"

namespace orvella::test {
namespace {

using Published = std::vector<std::pair<int, std::string>>;  // (creator index, status)

class MonitorStatus : public MonitorFixture {};

// With nothing published yet, each status is worked out from the creator's monitoring flag, and
// the list keeps the order in which creators were added.
TEST_F(MonitorStatus, DefaultsBeforeAnyPublicationFollowTheFlags)
{
    const std::string a = add_creator("alice", true);
    const std::string b = add_creator("bob", false);
    const std::string c = add_creator("carol", true);

    auto all = monitor().get_all_statuses();
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all.value().size(), 3U);
    EXPECT_EQ(all.value()[0].creator_id, a);
    EXPECT_EQ(all.value()[0].status, STATUS_MONITORING);
    EXPECT_EQ(all.value()[1].creator_id, b);
    EXPECT_EQ(all.value()[1].status, STATUS_IDLE);
    EXPECT_EQ(all.value()[2].creator_id, c);
    EXPECT_EQ(all.value()[2].status, STATUS_MONITORING);
}

TEST_F(MonitorStatus, LastPublishedStatusWinsOverTheFlag)
{
    const std::string a = add_creator("alice", true);
    // Clears the flag and publishes Idle. No loop runs in this test, so the flag set in the store
    // afterwards is not followed and the published status stays the answer.
    ASSERT_TRUE(monitor().pause_creator(a).ok());
    // The file says monitoring again, but nothing was published since.
    ASSERT_TRUE(creators->set_monitoring(a, true).ok());

    auto all = monitor().get_all_statuses();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value().at(0).status, STATUS_IDLE);
}

// One start or pause call, the flags before and after it, and the statuses it should publish. The
// operation gets alice's id, and the calls that act on all creators ignore it.
struct SwitchCase {
    const char* name;
    bool alice_on;
    bool bob_on;
    std::function<Status(MonitorService&, const std::string& alice)> operation;
    bool alice_after;
    bool bob_after;
    Published published;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class MonitorSwitches : public MonitorFixture, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(MonitorSwitches, SaveTheFlagAndPublish)
{
    const auto& c = GetParam();
    const std::vector<std::string> ids{add_creator("alice", c.alice_on), add_creator("bob", c.bob_on)};
    MonitorService& service = monitor();

    ASSERT_TRUE(c.operation(service, ids[0]).ok());

    EXPECT_EQ(monitoring_flag(ids[0]), c.alice_after);
    EXPECT_EQ(monitoring_flag(ids[1]), c.bob_after);
    // Picks each creator's part out of the published list: for StartAll, creator 0 and creator 1
    // each expect one "Monitoring", and for StartIdleCreator bob expects an empty list. The order
    // between different creators is not compared.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::vector<std::string> expected;
        for (const auto& [index, status] : c.published) {
            if (static_cast<std::size_t>(index) == i) {
                expected.push_back(status);
            }
        }
        EXPECT_EQ(statuses.for_creator(ids[i]), expected) << "creator " << i;
    }
    auto all = service.get_all_statuses();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value()[0].status, c.alice_after ? STATUS_MONITORING : STATUS_IDLE);
}

// Owned strings, because the expected lists hold std::string and the constants need an explicit
// conversion.
const std::string MONITORING(STATUS_MONITORING);
const std::string IDLE(STATUS_IDLE);

// The "PublishesAgain" rows ask for the state a creator is already in: the flag stays as it was,
// yet the status goes out once more. StartAll and PauseAll likewise publish for a creator whose
// flag does not change.
INSTANTIATE_TEST_SUITE_P(Monitor, MonitorSwitches,
                         ::testing::Values(SwitchCase{"StartIdleCreator",
                                                      false,
                                                      false,
                                                      [](auto& m, auto& id) { return m.start_creator(id); },
                                                      true,
                                                      false,
                                                      {{0, MONITORING}}},
                                           SwitchCase{"StartMonitoredCreatorPublishesAgain",
                                                      true,
                                                      false,
                                                      [](auto& m, auto& id) { return m.start_creator(id); },
                                                      true,
                                                      false,
                                                      {{0, MONITORING}}},
                                           SwitchCase{"PauseMonitoredCreator",
                                                      true,
                                                      true,
                                                      [](auto& m, auto& id) { return m.pause_creator(id); },
                                                      false,
                                                      true,
                                                      {{0, IDLE}}},
                                           SwitchCase{"PauseIdleCreatorPublishesAgain",
                                                      false,
                                                      false,
                                                      [](auto& m, auto& id) { return m.pause_creator(id); },
                                                      false,
                                                      false,
                                                      {{0, IDLE}}},
                                           SwitchCase{"StartAll",
                                                      false,
                                                      true,
                                                      [](auto& m, auto&) { return m.start_all(); },
                                                      true,
                                                      true,
                                                      {{0, MONITORING}, {1, MONITORING}}},
                                           SwitchCase{"PauseAll",
                                                      true,
                                                      false,
                                                      [](auto& m, auto&) { return m.pause_all(); },
                                                      false,
                                                      false,
                                                      {{0, IDLE}, {1, IDLE}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorStatus, UnknownCreatorStillGetsItsStatus)
{
    const std::string a = add_creator("alice", false);
    // The file's exact text is kept, so that even a rewrite with other formatting would show in
    // the comparison below.
    const std::string before = read_file(home.data_dir() / "creators.json");

    ASSERT_TRUE(monitor().start_creator("no-such-id").ok());
    ASSERT_TRUE(monitor().pause_creator("no-such-id").ok());

    // Statuses are published by id without asking whether the list has it, while the flags of the
    // real creators stay untouched.
    EXPECT_EQ(statuses.for_creator("no-such-id"), (std::vector<std::string>{MONITORING, IDLE}));
    EXPECT_EQ(read_file(home.data_dir() / "creators.json"), before);
    EXPECT_FALSE(monitoring_flag(a));
}

TEST_F(MonitorStatus, ThrowingListenerKeepsOthersAndTheChange)
{
    const std::string a = add_creator("alice", false);
    int throws = 0;
    // Both listeners refer to locals of this test, while the monitor lives on in the fixture. That
    // holds because no loop runs, so nothing is published after the body returns.
    monitor().add_status_listener([&](const std::string&, const std::string&) {
        ++throws;
        throw std::runtime_error("listener failure");
    });
    std::vector<std::string> seen;
    monitor().add_status_listener([&](const std::string&, const std::string& status) { seen.push_back(status); });

    ASSERT_TRUE(monitor().start_creator(a).ok());
    ASSERT_TRUE(monitor().pause_creator(a).ok());

    // One throw for each publication: a listener that has thrown stays registered and is called
    // again the next time.
    EXPECT_EQ(throws, 2);
    EXPECT_EQ(seen, (std::vector<std::string>{MONITORING, IDLE}));
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{MONITORING, IDLE}));
    EXPECT_EQ(monitor().get_all_statuses().value().at(0).status, STATUS_IDLE);
}

TEST_F(MonitorStatus, StoreThatCannotBeWrittenPublishesNothing)
{
    const std::string a = add_creator("alice", false);
    MonitorService& service = monitor();
    // A folder where the temporary file must go makes every write fail.
    std::filesystem::create_directory(home.data_dir() / "creators.json.tmp");

    EXPECT_FALSE(service.start_creator(a).ok());
    EXPECT_FALSE(service.start_all().ok());
    // The flag is saved before the status goes out, so a failed save leaves listeners and file
    // agreeing on the old state.
    EXPECT_EQ(statuses.size(), 0U);
    EXPECT_FALSE(monitoring_flag(a));
}

class MonitorPass : public MonitorFixture {};

TEST_F(MonitorPass, ProbesMonitoredCreatorsInListOrder)
{
    add_creator("alice", true);
    add_creator("bob", false);
    add_creator("carol", true);

    ASSERT_TRUE(monitor().poll_once().ok());

    // Compares the order as well as the names. Bob is switched off and so does not appear.
    EXPECT_EQ(site.checks(), (std::vector<std::string>{"alice", "carol"}));
    // An offline answer leaves a monitored creator as it was, so there is nothing to publish.
    EXPECT_EQ(statuses.size(), 0U);
    EXPECT_TRUE(recorders.made().empty());
}

TEST_F(MonitorPass, LiveWithoutStreamUrlStaysMonitoringAndIsProbedAgain)
{
    const std::string a = add_creator("alice", true);
    // Live, but with no address to record from. No job can start, and the creator has to stay in
    // the passes until an answer brings a URL.
    site.set("alice", SiteAnswer{.live = true, .stream_url = std::nullopt, .title = "Live"});

    ASSERT_TRUE(monitor().poll_once().ok());
    ASSERT_TRUE(monitor().poll_once().ok());

    EXPECT_EQ(site.check_count("alice"), 2);
    EXPECT_FALSE(monitor().is_recording(a));
    EXPECT_TRUE(statuses.for_creator(a).empty());
    // Nothing was published, so this status comes from the flag.
    EXPECT_EQ(monitor().get_all_statuses().value().at(0).status, STATUS_MONITORING);
}

TEST_F(MonitorPass, CreatorBeingRecordedIsNotProbed)
{
    const std::string a = add_creator("alice", true);
    add_creator("bob", true);
    auto recorder = start_recording_of(a, "alice");
    ASSERT_TRUE(recorder);

    ASSERT_TRUE(monitor().poll_once().ok());
    ASSERT_TRUE(monitor().poll_once().ok());

    // The pass that started the recording checked both creators once. The two passes after it add
    // two checks for bob, which makes 3, and none for alice.
    EXPECT_EQ(site.check_count("alice"), 1);
    EXPECT_EQ(site.check_count("bob"), 3);
    EXPECT_EQ(recorders.made().size(), 1U);
}

TEST_F(MonitorPass, AnAccountRecordedUnderAnotherEntryIsNotRecordedTwice)
{
    const std::string removed = add_creator("alice", true);
    site.set("alice", live("alice"));
    auto recorder = start_recording_of(removed, "alice");
    ASSERT_TRUE(recorder);
    // Removed while it records (its job goes on), then added back; the same
    // name in other case, as a hand-edited list may hold it.
    ASSERT_TRUE(creators->remove(removed).ok());
    // The same username under a new id, so a test by id alone would not notice that this account
    // is still being recorded.
    const std::string again = add_creator("alice", true);
    auto listed = creators->list();
    ASSERT_TRUE(listed);
    Json list(listed.value());
    list.push_back(Json{{"id", "twin"}, {"platform", "tiktok"}, {"username", "ALICE"}, {"monitoring", true}});
    write_file(home.data_dir() / "creators.json", list.dump());
    site.set("ALICE", live("ALICE"));
    ASSERT_TRUE(monitor().poll_once().ok());

    // The one check is from the pass that started the recording. The pass after the removal skips
    // both entries, so the account is compared by username and without regard to case.
    EXPECT_EQ(site.check_count("alice"), 1) << "not even checked while its stream is being captured";
    EXPECT_EQ(site.check_count("ALICE"), 0);
    EXPECT_EQ(recorders.made().size(), 1U);
    EXPECT_FALSE(monitor().is_recording(again));

    recorder->end_stream();
    // The account is free again only when the old job is completely done, so the next pass must
    // not run before that.
    ASSERT_TRUE(monitor().wait_until_recordings_done(10));
    ASSERT_TRUE(monitor().poll_once().ok());
    // poll_once returns before the new job has made its recorder, so the recorder is waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (recorders.made().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(recorders.made().size(), 2U) << "once the first capture has ended, one entry records again";
    EXPECT_TRUE(monitor().is_recording(again));
    // The re-added entry stands before the twin in the list and takes the account first, which
    // leaves the twin out.
    EXPECT_FALSE(monitor().is_recording("twin"));
}

TEST_F(MonitorPass, ConcurrentDetectionsStartOneJob)
{
    const std::string a = add_creator("alice", true);
    site.set("alice", live("alice"));
    auto gate = std::make_shared<Gate>();
    site.hold("alice", gate);
    MonitorService& service = monitor();

    // Both passes get past the "already recording" test before either reserves.
    std::thread first([&] { EXPECT_TRUE(service.poll_once().ok()); });
    std::thread second([&] { EXPECT_TRUE(service.poll_once().ok()); });
    // Two arrivals mean that both passes are inside alice's check at once. Opened earlier, the
    // gate could let one pass finish first, and the second would then skip her.
    ASSERT_TRUE(gate->wait_for_arrivals(2));
    gate->open();
    first.join();
    second.join();

    auto recorder = recorders.wait_for(stream_url("alice"));
    ASSERT_TRUE(recorder);
    recorder->end_stream();
    ASSERT_TRUE(service.wait_until_recordings_done(10));
    EXPECT_EQ(recorders.made().size(), 1U);
    // A second job would add another "Recording" here. The closing "Monitoring" comes when the
    // single job has ended and the flag is still on.
    EXPECT_EQ(statuses.for_creator(a), (std::vector<std::string>{std::string(STATUS_RECORDING), MONITORING}));
    EXPECT_EQ(library().size(), 1U);
}

TEST_F(MonitorPass, StopDuringProbeStartsNoJobAndEndsThePass)
{
    const std::string a = add_creator("alice", true);
    add_creator("bob", true);
    site.set("alice", live("alice"));
    site.set("bob", live("bob"));
    auto gate = std::make_shared<Gate>();
    // Only alice is held. She is first in the list, so the stop below comes while bob has not been
    // checked yet.
    site.hold("alice", gate);
    MonitorService& service = monitor();

    std::thread pass([&] { EXPECT_TRUE(service.poll_once().ok()); });
    ASSERT_TRUE(gate->wait_for_arrivals(1));
    // Falls between alice's request and her live answer. The answer must then start no job, and
    // the pass must end without going on to bob.
    service.stop();
    gate->open();
    pass.join();

    EXPECT_FALSE(service.is_recording(a));
    EXPECT_TRUE(statuses.for_creator(a).empty());
    // poll_once still reports success: a stop is not an error of the pass.
    EXPECT_EQ(site.checks(), std::vector<std::string>{"alice"});
    EXPECT_TRUE(recorders.made().empty());
}

TEST_F(MonitorPass, ACreatorPausedOrRemovedDuringItsCheckIsNotRecorded)
{
    // A change made while the creator's check is held at the gate, after which the live answer
    // must no longer count.
    struct Case {
        const char* name;
        std::function<void(MonitorService&, const std::string&)> change;
    };
    const Case cases[] = {
        {"paused", [](MonitorService& m, const std::string& id) { EXPECT_TRUE(m.pause_creator(id).ok()); }},
        {"all paused", [](MonitorService& m, const std::string&) { EXPECT_TRUE(m.pause_all().ok()); }},
        {"removed", [this](MonitorService&, const std::string& id) { EXPECT_TRUE(creators->remove(id).ok()); }},
    };
    for (const auto& c : cases) {
        // Gives each case a username of its own, without the space in "all paused": the three are
        // creator_paused, creator_all and creator_removed. Gates, answers and stream URLs of one
        // case thus cannot touch another.
        const std::string username = std::string("creator_") + (c.name[0] == 'a' ? "all" : c.name);
        const std::string id = add_creator(username, true);
        site.set(username, live(username));
        auto gate = std::make_shared<Gate>();
        site.hold(username, gate);
        MonitorService& service = monitor();

        std::thread pass([&] { EXPECT_TRUE(service.poll_once().ok()); });
        ASSERT_TRUE(gate->wait_for_arrivals(1)) << c.name;
        // The pass read the list before this change, so the monitor has to look at the creator
        // again after the answer and before it starts a job.
        c.change(service, id);
        gate->open();
        pass.join();

        EXPECT_FALSE(service.is_recording(id)) << c.name;
        // A recorder would be made on a job's own thread, a little after the pass, so its absence
        // is judged after 200 ms.
        EXPECT_EQ(recorders.wait_for(stream_url(username), std::chrono::milliseconds(200)), nullptr) << c.name;
    }
}

// The complete text of a creators.json in which one record cannot be used.
struct BrokenList {
    const char* name;
    const char* content;
};

void PrintTo(const BrokenList& c, std::ostream* os)
{
    *os << c.name;
}

class MonitorPassFailure : public MonitorFixture, public ::testing::WithParamInterface<BrokenList> {};

TEST_P(MonitorPassFailure, EndsThePassWithAnError)
{
    write_file(home.data_dir() / "creators.json", GetParam().content);

    // The failure comes back as a Status with a message and does not leave poll_once as an
    // exception.
    const Status pass = monitor().poll_once();

    ASSERT_FALSE(pass.ok());
    EXPECT_FALSE(pass.error().message.empty());
    // Creators after the broken record wait for the next pass.
    EXPECT_TRUE(site.checks().empty());
}

// Each list is valid JSON with the faulty record first and a good "bob" after it, so a pass that
// merely skipped the faulty one would show up as a check of bob.
INSTANTIATE_TEST_SUITE_P(
    Monitor, MonitorPassFailure,
    ::testing::Values(
        BrokenList{"NoUsername",
                   R"([{"id": "a", "monitoring": true}, {"id": "b", "username": "bob", "monitoring": true}])"},
        BrokenList{"NoId",
                   R"([{"username": "ann", "monitoring": true}, {"id": "b", "username": "bob", "monitoring": true}])"},
        BrokenList{
            "UsernameNotText",
            R"([{"id": "a", "username": 7, "monitoring": true}, {"id": "b", "username": "bob", "monitoring": true}])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorPass, CountsBlockedChecksAndWarnsOnceAtFive)
{
    const std::string a = add_creator("alice", true);
    site.set("alice", SiteAnswer{.blocked = true});

    // Goes one pass beyond the limit. With the limit of five from the test's name, passes 1 to 4
    // expect no warning, pass 5 expects one, and pass 6 shows that it is not repeated.
    for (int pass = 1; pass <= BLOCKED_CHECKS_WARNING + 1; ++pass) {
        ASSERT_TRUE(monitor().poll_once().ok());
        EXPECT_EQ(monitor().blocked_check_count(a), pass);
        EXPECT_EQ(count_lines(logs, "blocked", "WARNING"), pass >= BLOCKED_CHECKS_WARNING ? 1 : 0)
            << "after pass " << pass;
    }

    // A single answer that gets through, even an offline one, sets the count back to 0.
    site.set("alice", SiteAnswer{.live = false});
    ASSERT_TRUE(monitor().poll_once().ok());
    EXPECT_EQ(monitor().blocked_check_count(a), 0);
    // An id without a count gives 0 and no error.
    EXPECT_EQ(monitor().blocked_check_count("unknown"), 0);
    EXPECT_TRUE(statuses.for_creator(a).empty());
}

class MonitorLoop : public MonitorFixture {};

TEST_F(MonitorLoop, StartTwiceRunsOneLoop)
{
    add_creator("alice", true);
    // With waits of an hour the test sees the first round only, so a second check or start line
    // could come only from a second loop.
    MonitorService& service =
        monitor({.wait_length = [](int) { return std::chrono::milliseconds(std::chrono::hours(1)); }});

    service.start();
    service.start();
    ASSERT_TRUE(wait_for_line(logs, "Sleeping for 60 seconds..."));
    // The first check comes at once, not an interval later.
    ASSERT_TRUE(eventually([&] { return site.check_count("alice") == 1; }));

    EXPECT_TRUE(service.is_running());
    EXPECT_EQ(count_lines(logs, "Monitor service started"), 1);
    EXPECT_EQ(site.check_count("alice"), 1);
    // Names each thread that made a check: checks run on their own named thread and not on the
    // loop's.
    EXPECT_EQ(site.thread_names(), std::vector<std::string>{"monitor-check"});
}

TEST_F(MonitorLoop, WithoutMonitoredCreatorsSleepsAndWakesEachInterval)
{
    add_creator("bob", false);
    monitor().start();

    ASSERT_TRUE(wait_for_line(logs, "Waking up...", 3));
    monitor().stop();
    // The lines are counted after the loop has ended, since a running loop could add one between
    // the two counts.
    ASSERT_TRUE(eventually([this] { return !monitor().is_running(); }));

    EXPECT_TRUE(site.checks().empty());
    const int sleeps = count_lines(logs, "Sleeping for 60 seconds...");
    const int wakes = count_lines(logs, "Waking up...");
    EXPECT_GE(wakes, 3);
    // Each wake follows a sleep; a sleep that the stop ended has no wake.
    EXPECT_GE(sleeps, wakes);
    // With 3 wakes there are 3 or 4 sleeps: 4 when the stop arrived during a wait, 3 when it
    // arrived between a wake and the next sleep.
    EXPECT_LE(sleeps, wakes + 1);
    EXPECT_EQ(count_lines(logs, "Monitor service stop requested"), 1);
}

TEST_F(MonitorLoop, ReadsTheIntervalBeforeEveryWait)
{
    // wait_length is called on the loop's thread while the test reads the list, so each access
    // takes this lock.
    std::mutex mutex;
    std::vector<int> waits;
    auto settings_store = settings;
    MonitorService& service = monitor({.wait_length = [&](int seconds) {
        const std::lock_guard guard(mutex);
        if (waits.empty()) {
            // Saved by the user while the first wait runs.
            EXPECT_TRUE(settings_store->set_poll_interval_seconds(Json(5)).ok());
        }
        waits.push_back(seconds);
        // The size already includes the current wait: the first two last 20 ms and the third an
        // hour, which parks the loop until the stop.
        return std::chrono::milliseconds(waits.size() < 3 ? 20 : 3'600'000);
    }});
    // The 600 is not used for a wait: the first one still lasts the 60 s from the settings, as
    // waits[0] shows.
    service.set_poll_interval(600);

    service.start();
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard guard(mutex);
        return waits.size() >= 3;
    }));
    service.stop();

    // The loop may still be winding down after stop(), so the list is locked here too.
    const std::lock_guard guard(mutex);
    EXPECT_EQ(waits[0], 60);
    EXPECT_EQ(waits[1], 5);
    // The value read from the settings for the wait has also replaced the 600 set by hand.
    EXPECT_EQ(service.poll_interval(), 5);
}

TEST_F(MonitorLoop, StopDuringAWaitEndsTheLoopAtOnce)
{
    MonitorService& service =
        monitor({.wait_length = [](int) { return std::chrono::milliseconds(std::chrono::hours(1)); }});
    service.start();
    ASSERT_TRUE(wait_for_line(logs, "Sleeping for"));

    service.stop();

    // Five seconds against a wait of an hour: the loop can end in time only if the stop interrupts
    // the wait.
    EXPECT_TRUE(eventually([&] { return !service.is_running(); }, std::chrono::seconds(5)));
    // A wait that the stop cut short is not logged as a wake.
    EXPECT_EQ(count_lines(logs, "Waking up..."), 0);
}

TEST_F(MonitorLoop, FailingPassIsLoggedAndTheLoopGoesOn)
{
    // A record without a username makes each pass fail, so the same error returns every round.
    write_file(home.data_dir() / "creators.json", R"([{"id": "a", "monitoring": true}])");
    monitor().start();

    // The second error line is the proof that the loop outlived the first one.
    ASSERT_TRUE(wait_for_line(logs, "Error in monitor loop: ", 2));
    EXPECT_GE(count_lines(logs, "Waking up..."), 1);
    EXPECT_TRUE(monitor().is_running());
}

TEST_F(MonitorLoop, SettingsThatCannotBeReadGiveSixtySeconds)
{
    // A folder in the place of the settings file cannot be read or replaced.
    std::filesystem::create_directories(home.data_dir() / "settings.json");
    MonitorService& service = monitor();
    // A value that must not survive: when the settings cannot be read, the loop falls back to 60
    // and not to the last interval it was given.
    service.set_poll_interval(5);

    service.start();
    ASSERT_TRUE(wait_for_line(logs, "Sleeping for"));

    // Equal counts mean that each wait logged was one of 60 seconds.
    EXPECT_EQ(count_lines(logs, "Sleeping for 60 seconds..."), count_lines(logs, "Sleeping for"));
    EXPECT_EQ(service.poll_interval(), 60);
}

TEST_F(MonitorLoop, StopThenStartRunsAgain)
{
    add_creator("alice", true);
    MonitorService& service = monitor();
    service.start();
    ASSERT_TRUE(wait_for_line(logs, "Sleeping for"));
    service.stop();
    // The old loop has to be gone first, because start() on a monitor that is still running begins
    // no second loop.
    ASSERT_TRUE(eventually([&] { return !service.is_running(); }));
    const int checks = site.check_count("alice");

    service.start();
    ASSERT_TRUE(eventually([&] { return site.check_count("alice") > checks; }));
    // One line for each loop that was started, which shows that the second start was not taken for
    // a repeated one.
    EXPECT_EQ(count_lines(logs, "Monitor service started"), 2);
}

// A thread name as given and the part that is left of it, both from the naming function and when
// the thread's name is read back.
struct ThreadNameCase {
    const char* name;
    std::string given;
    std::string kept;
};

void PrintTo(const ThreadNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class MonitorThreadName : public ::testing::TestWithParam<ThreadNameCase> {};

TEST_P(MonitorThreadName, KeepsWhatLinuxKeeps)
{
    const auto& c = GetParam();
    EXPECT_EQ(platform::thread_name_for(c.given), c.kept);
    EXPECT_LE(platform::thread_name_for(c.given).size(), platform::MAX_THREAD_NAME_BYTES);

    std::string seen;
    // Uses a thread of its own, so the test runner's thread keeps its name. The join comes before
    // seen is read, which makes the access free of a race.
    std::thread([&] {
        platform::set_current_thread_name(c.given);
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, c.kept);
}

// Linux keeps 15 bytes of a thread name. "record-tiktok-alice" has 19 and is cut after its first
// "a". "record-tiktok" with two "é" has 13 + 4 = 17 and keeps one of them, exactly 15.
// "record-tiktok-é" has 16, and a cut at 15 would split the "é", so it goes back to 14.
INSTANTIATE_TEST_SUITE_P(Monitor, MonitorThreadName,
                         ::testing::Values(ThreadNameCase{"LoopFitsWhole", "monitor-loop", "monitor-loop"},
                                           ThreadNameCase{"JobIsCut", "record-tiktok-alice", "record-tiktok-a"},
                                           ThreadNameCase{"FifteenBytesFit", "record-tiktok-x", "record-tiktok-x"},
                                           // "é" is two bytes; half of it would be invalid UTF-8.
                                           ThreadNameCase{"CutBeforeSplitCharacter", "record-tiktok\xC3\xA9\xC3\xA9",
                                                          "record-tiktok\xC3\xA9"},
                                           ThreadNameCase{"MultiByteAtTheEdge", "record-tiktok-\xC3\xA9",
                                                          "record-tiktok-"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella::test
