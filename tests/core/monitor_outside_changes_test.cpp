/*
 * Checks what processes tell each other through the data folder: monitoring flags that a second
 * store changes in creators.json while the loop runs, and the status file that a running program
 * keeps for others to read. The first two tests drive a real monitor and follow its statuses, once
 * through the listener log and once through the file. The remaining tests write status.json and
 * the lock file themselves and ask read_live_statuses what it makes of them. A status file counts
 * only while its writer holds the folder's lock, so tests that expect an answer take the
 * InstanceLock first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/monitor/status_file.hpp"
#include "core/platform/os_facts.hpp"
#include "core/platform/process.hpp"
#include "core/services/instance_lock.hpp"
#include "monitor_fixture.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;

using MonitorOutsideChanges = MonitorFixture;

TEST_F(MonitorOutsideChanges, StatusesFollowTheFlagsAnotherProcessSetAndRecordingsGoOn)
{
    // The order of these three calls is the list order, so carol is entry 2 in get_all_statuses()
    // below.
    const std::string alice = add_creator("alice", true);
    const std::string bob = add_creator("bob", false);
    const std::string carol = add_creator("carol", true);
    ASSERT_TRUE(monitor().start_creator(alice).ok());
    ASSERT_TRUE(monitor().pause_creator(bob).ok());
    // Carol must be recording before the loop starts. Her flag is then switched off from outside
    // while her job runs, and that may not change her status.
    ASSERT_TRUE(start_recording_of(carol, "carol"));
    // The pass above checked alice already: the loop's own check shows that
    // it has read the list.
    const int checked_by_the_pass = site.check_count("alice");
    monitor().start();
    // Changed once the loop has read the list, not before its first look.
    ASSERT_TRUE(eventually([&] { return site.check_count("alice") > checked_by_the_pass; }));

    // Another process's store over the same file: this one hears nothing.
    CreatorStore outside(home.data_dir() / "creators.json");
    // Each creator's flag is turned round, so both directions and the recorded creator are covered
    // by a single change of the file.
    ASSERT_TRUE(outside.set_monitoring(alice, false).ok());
    ASSERT_TRUE(outside.set_monitoring(bob, true).ok());
    ASSERT_TRUE(outside.set_monitoring(carol, false).ok());

    // Waits for the newest status, because the loop notices the changed file on its own thread.
    // The empty test comes first, since back() on an empty vector is undefined.
    const auto last_is = [&](const std::string& id, std::string_view status) {
        return eventually([&] {
            const auto seen = statuses.for_creator(id);
            return !seen.empty() && seen.back() == status;
        });
    };
    EXPECT_TRUE(last_is(alice, STATUS_IDLE));
    EXPECT_TRUE(last_is(bob, STATUS_MONITORING));
    // "Monitoring" comes from start_creator above and "Idle" from the outside change. A loop that
    // published the flag again at each look at the file would add further entries here.
    EXPECT_EQ(statuses.for_creator(alice), (std::vector<std::string>{"Monitoring", "Idle"})) << "published once";
    EXPECT_EQ(statuses.for_creator(bob), (std::vector<std::string>{"Idle", "Monitoring"}));
    EXPECT_EQ(statuses.for_creator(carol), (std::vector<std::string>{std::string(STATUS_RECORDING)}));
    const auto all = monitor().get_all_statuses();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value().at(2).status, STATUS_RECORDING) << "a recording goes on when paused, as in the window";
}

TEST_F(MonitorOutsideChanges, StatusFileFollowsThePublishedStatusesAndGoesWithItsWriter)
{
    const std::string alice = add_creator("alice", false);
    MonitorOptions options;
    options.make_live_check = site.factory();
    options.make_recorder = recorders.factory();
    // Built here and not through monitor(), because the writer is given a shared_ptr and the
    // fixture holds its monitor in a unique_ptr. The loop is not started: the statuses come from
    // start_creator and pause_creator alone.
    const auto shared =
        std::make_shared<MonitorService>(creators, recordings, settings, 60, recordings_folder, options);
    // Must stay in scope while the file is read: without a held lock the reader returns nothing,
    // however good the file is.
    auto lock = InstanceLock::acquire(home.data_dir(), "orvella-test");
    ASSERT_TRUE(lock && lock.value()->held());

    const auto writer = StatusFileWriter::start(shared, home.data_dir(), "orvella-test");
    // Polls the file until the status turns up. The contains test keeps at() from throwing while
    // alice is not in the file yet.
    const auto shows = [&](std::string_view status) {
        return eventually([&] {
            const auto live = read_live_statuses(home.data_dir());
            return live && live->by_creator.contains(alice) && live->by_creator.at(alice) == status;
        });
    };
    EXPECT_TRUE(shows(STATUS_IDLE)) << "written at start";
    ASSERT_TRUE(shared->start_creator(alice).ok());
    EXPECT_TRUE(shows(STATUS_MONITORING));
    const auto live = read_live_statuses(home.data_dir());
    ASSERT_TRUE(live);
    EXPECT_EQ(live->pid, ::getpid());
    EXPECT_EQ(live->program, "orvella-test");

    writer->stop();
    EXPECT_FALSE(fs::exists(home.data_dir() / std::string(STATUS_FILE_NAME)));
    // Publishes one more status after the stop, so that a writer still listening would have
    // something to write. The 300 ms below give such a late write time to show.
    ASSERT_TRUE(shared->pause_creator(alice).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(home.data_dir() / std::string(STATUS_FILE_NAME))) << "nothing written after stop";
}

// One state of the data folder and whether the reader should believe it. When lock_held is true,
// lock_holder is not used, because taking the real lock writes that file.
struct StaleCase {
    const char* name;
    bool believed;
    std::string status_text;                 // status.json; "{pid}" and "{host}" are filled in
    std::optional<std::string> lock_holder;  // orvella.lock's pid line; "{pid}" is ours
    bool lock_held = false;                  // the folder's lock is taken (its file then names us)
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const StaleCase& c, std::ostream* os)
{
    *os << c.name;
}

class StatusFileReader : public ::testing::TestWithParam<StaleCase> {};

// Replaces every occurrence of each key: with pid 4321, "pid": {pid} becomes "pid": 4321. Each
// search starts again at the front of the text, so a value must not contain its own key, or the
// loop would not end.
std::string filled(std::string text, const std::string& pid, const std::string& ended)
{
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{pid}", pid}, {"{ended}", ended}, {"{host}", os_facts::host_name()}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

TEST_P(StatusFileReader, BelievesOnlyARunningWriterThatHoldsTheFolder)
{
    const StaleCase& c = GetParam();
    TempHome home;
    const fs::path dir = home.data_dir();
    fs::create_directories(dir);
    // A child that has run to its end supplies the id of a process that did exist but runs no
    // more.
    auto child = process::Child::spawn({"/bin/true"}, process::Output::Discard);
    ASSERT_TRUE(child && child.value()->wait());
    const std::string ended = std::to_string(child.value()->pid());
    const std::string pid = std::to_string(::getpid());

    write_file(dir / std::string(STATUS_FILE_NAME), filled(c.status_text, pid, ended));
    // Declared outside the if, so that the lock lasts until the file has been read and is not
    // released at the end of the block.
    std::unique_ptr<InstanceLock> held;
    if (c.lock_held) {
        auto lock = InstanceLock::acquire(dir, "orvella");
        ASSERT_TRUE(lock && lock.value()->held());
        held = std::move(lock).value();
    } else if (c.lock_holder) {
        // Imitates the lock file's three lines (pid, program, host) without taking the lock, as a
        // writer that is gone would leave them.
        write_file(dir / std::string(INSTANCE_LOCK_FILE_NAME),
                   filled(*c.lock_holder, pid, ended) + "\norvella\n" + os_facts::host_name() + "\n");
    }

    const auto live = read_live_statuses(dir);
    EXPECT_EQ(live.has_value(), c.believed);
    if (live) {
        // The file holds the dot as a JSON escape, so this also checks that the reader decodes it.
        EXPECT_EQ(live->by_creator.at("c1"), "Live \u00b7 Recording");
    }
}

TEST(StatusFile, HoldsTheStatusesOfMoreCreatorsThanAnObjectMayHaveMembers)
{
    TempHome home;
    const fs::path dir = home.data_dir();
    fs::create_directories(dir);
    auto lock = InstanceLock::acquire(dir, "orvella-test");
    ASSERT_TRUE(lock && lock.value()->held());
    LiveStatuses written;
    written.pid = ::getpid();
    written.program = "orvella-test";
    // The ids run from id-0 to id-2999 with alternating statuses, so a lost, cut or swapped entry
    // shows in the comparison at the end.
    for (int i = 0; i < 3000; ++i) {
        written.by_creator.emplace("id-" + std::to_string(i), i % 2 == 0 ? "Monitoring" : "Idle");
    }
    ASSERT_TRUE(
        write_json_file(dir / std::string(STATUS_FILE_NAME), live_statuses_document(written, os_facts::host_name()))
            .ok());

    const auto live = read_live_statuses(dir);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->by_creator, written.by_creator);
}

const std::string WRITTEN_BY_US =
    R"({"pid": {pid}, "program": "orvella", "host": "{host}", "updated_at": 1, "statuses": [{"id": "c1", "status": "Live \u00b7 Recording"}]})";

// Rows that end after the lock holder leave lock_held false: their lock file is plain text, or
// absent for std::nullopt. The last row breaks off inside a key, like a half-written file.
INSTANTIATE_TEST_SUITE_P(
    Stale, StatusFileReader,
    ::testing::Values(
        StaleCase{"running writer that holds the folder", true, WRITTEN_BY_US, "{pid}", true},
        // Both files name a running process (ours), as after a crash whose id
        // went to another process: only the lock itself tells.
        StaleCase{"files name a running process but nobody holds the lock", false, WRITTEN_BY_US, "{pid}"},
        StaleCase{
            "writer that has ended", false,
            R"({"pid": {ended}, "program": "orvella", "host": "{host}", "statuses": [{"id": "c1", "status": "Idle"}]})",
            "{ended}"},
        StaleCase{"writer on another machine", false,
                  R"({"pid": {pid}, "program": "orvella", "host": "elsewhere", "statuses": []})", "{pid}"},
        StaleCase{"its id now belongs to another process", false, WRITTEN_BY_US, "{ended}"},
        StaleCase{"no lock file", false, WRITTEN_BY_US, std::nullopt},
        StaleCase{"not JSON", false, R"({"pid": {pid}, "sta)", "{pid}"}));

}  // namespace
}  // namespace orvella::test
