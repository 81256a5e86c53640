/*
 * Tests that one data folder serves one running copy of the program at a time.
 * InstanceLock::acquire() has three outcomes that the tests keep apart: a lock that is held, an
 * error when another copy has the folder, and a lock that is not held when the folder cannot be
 * locked, with which the program goes on. The lock file also records who holds it, so some tests
 * rewrite its lines to stand for a copy that ended or one on another machine. Others put a real
 * lock, a link or a pipe in its place.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/file_lock.hpp"
#include "core/platform/process.hpp"
#include "core/services/instance_lock.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

TEST(InstanceLock, OneCopyAtATimeAndTheFolderIsFreedWhenItGoes)
{
    test::TempHome home;
    const auto folder = home.path();
    auto first = InstanceLock::acquire(folder, "orvella");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first.value()->held());

    // Refused even within the same process, so the message names this process's own id.
    auto second = InstanceLock::acquire(folder, "orvella");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::device_or_resource_busy);
    const std::string& message = second.error().message;
    EXPECT_NE(message.find("Orvella is already running (process " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(folder.string()), std::string::npos) << message;

    // Destroying the lock object is what frees the folder; no separate call is needed.
    first.value().reset();
    auto after = InstanceLock::acquire(folder, "orvella");
    ASSERT_TRUE(after);
    EXPECT_TRUE(after.value()->held());
}

// The lines of the lock file that a lock on `folder` writes: process id,
// program name, host name, and more. The lock is let go again.
std::vector<std::string> lock_file_lines(const std::filesystem::path& folder)
{
    std::string content;
    // The file is read while the lock is held, and the lock goes at the end of this block. If it
    // was not held the result is empty, which the callers catch by asking for at least three
    // lines.
    if (auto lock = InstanceLock::acquire(folder, "orvella"); lock && lock.value()->held()) {
        content = test::read_file(folder / std::string(INSTANCE_LOCK_FILE_NAME));
    }
    std::vector<std::string> lines;
    // Takes only lines that end in a newline: "12\norvella\nhost\n" gives three, and a tail
    // without one is left out.
    for (std::size_t start = 0, end = 0; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(content.substr(start, end - start));
    }
    return lines;
}

// Ends every line with a newline, the form lock_file_lines() splits. Takes no lock, so afterwards
// the file names a holder while nobody holds it.
void write_lock_file(const std::filesystem::path& folder, const std::vector<std::string>& lines)
{
    std::string content;
    for (const auto& line : lines) {
        content += line + '\n';
    }
    test::write_file(folder / std::string(INSTANCE_LOCK_FILE_NAME), content);
}

TEST(InstanceLock, ALockLeftByACopyThatEndedIsTakenOver)
{
    test::TempHome home;
    std::vector<std::string> lines = lock_file_lines(home.path());
    ASSERT_GE(lines.size(), 3U);
    // The same lock as written by a process that has ended without removing it.
    auto child = process::Child::spawn({"/bin/true"}, process::Output::Discard);
    ASSERT_TRUE(child);
    // The id is taken first, then wait() collects the child. An ended child that nobody has waited
    // for keeps its id in the process table and could still pass for a running one.
    lines[0] = std::to_string(child.value()->pid());
    ASSERT_TRUE(child.value()->wait());
    write_lock_file(home.path(), lines);

    auto lock = InstanceLock::acquire(home.path(), "orvella");
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_TRUE(lock.value()->held());
}

// Only the host name is changed. Nobody locks the file here and the process id is this test's own,
// so it is the foreign host alone that makes acquire() refuse.
TEST(InstanceLock, ALockFromAnotherMachineSaysWhereAndHowToClearIt)
{
    test::TempHome home;
    std::vector<std::string> lines = lock_file_lines(home.path());
    ASSERT_GE(lines.size(), 3U);
    lines[2] = "another-machine";
    write_lock_file(home.path(), lines);
    const auto lock_file = home.path() / std::string(INSTANCE_LOCK_FILE_NAME);

    auto refused = InstanceLock::acquire(home.path(), "orvella");
    ASSERT_FALSE(refused) << "whether that copy still runs cannot be told from here";
    const std::string& message = refused.error().message;
    EXPECT_NE(message.find(" on another-machine)"), std::string::npos) << message;
    // The message must give the full path, since deleting that file is the user's way out.
    EXPECT_NE(message.find("If it no longer runs there, delete " + lock_file.string() + "."), std::string::npos)
        << message;
}

TEST(InstanceLock, AnotherProcessHoldsItUntilItEndsHoweverItEnds)
{
    test::TempHome home;
    const auto lock_file = home.path() / std::string(INSTANCE_LOCK_FILE_NAME);
    // Left empty, so there is a lock but no record of who holds it; the message checked below has
    // no process to name.
    test::write_file(lock_file, "");
    // flock(1) holds the lock in its own process (-o: not in the command it
    // waits for), as a copy that is killed without a chance to clean up.
    auto holder =
        process::Child::spawn({"/usr/bin/flock", "-o", lock_file.string(), "sleep", "30"}, process::Output::Discard);
    ASSERT_TRUE(holder) << holder.error().message;
    bool busy = false;
    // Waits until flock has started and taken the lock, for at most 250 rounds of 20 ms, about 5
    // s.
    for (int attempt = 0; attempt < 250 && !busy; ++attempt) {
        // An error means the attempt itself failed; a value without a lock in it means someone
        // else holds the file.
        auto tried = platform::FileLock::try_acquire(lock_file);
        ASSERT_TRUE(tried) << tried.error().message;
        busy = !tried.value().has_value();
        if (!busy) {
            // Let go before the sleep, or this test would itself keep flock waiting for the lock.
            tried.value().reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(busy) << "flock never took the lock";

    auto refused = InstanceLock::acquire(home.path(), "orvella");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::device_or_resource_busy);
    EXPECT_NE(refused.error().message.find("Orvella is already running with the data folder"), std::string::npos)
        << refused.error().message;

    // Once wait() returns the process is gone and its lock with it; asking before that could still
    // find the folder busy.
    ASSERT_TRUE(holder.value()->kill());
    ASSERT_TRUE(holder.value()->wait());
    auto taken = InstanceLock::acquire(home.path(), "orvella");
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_TRUE(taken.value()->held());
    // The file that was empty now names this process, so taking the lock also writes the record.
    EXPECT_EQ(read_instance_holder(home.path())->pid, ::getpid());
}

// The result is a success with held() false, unlike the error given when another copy is running.
// Callers that care must ask held().
TEST(InstanceLock, AFolderThatTakesNoLockDoesNotStopTheProgram)
{
    test::TempHome home;
    auto lock = InstanceLock::acquire(home.path() / "missing" / "folder", "orvella");
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock.value()->held());
}

// What may have been planted at a lock file's name.
struct PlantedCase {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*plant)(const std::filesystem::path& lock, const std::filesystem::path& victim);
};

void PrintTo(const PlantedCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlantedLockFile : public ::testing::TestWithParam<PlantedCase> {};

// The lock is refused (the program goes on without it, as in a folder that
// takes none), and nothing is written through the name nor waited on.
TEST_P(PlantedLockFile, IsNeitherFollowedNorWaitedOn)
{
    test::TempHome home;
    const std::filesystem::path victim = home.path() / "elsewhere" / "victim";
    test::write_file(victim, "precious");
    const std::filesystem::path lock_file = home.path() / std::string(INSTANCE_LOCK_FILE_NAME);
    GetParam().plant(lock_file, victim);

    // Does not wait for the lock. Opening a pipe can block until its other end is opened, so for
    // that case merely getting past this line is part of the test.
    const auto store_lock = platform::FileLock::acquire(lock_file, std::chrono::milliseconds(0));
    EXPECT_FALSE(store_lock);
    auto lock = InstanceLock::acquire(home.path(), "orvella");
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock.value()->held());
    lock.value().reset();

    EXPECT_EQ(test::read_file(victim), "precious");
    // Opening a link to nothing with the wish to create would make its target; "made" must not
    // have appeared.
    EXPECT_FALSE(std::filesystem::exists(victim.parent_path() / "made"));
}

// A link to an existing file would show writing through the name, a link to a missing one creating
// through it, and a pipe waiting on it.
INSTANTIATE_TEST_SUITE_P(
    Things, PlantedLockFile,
    ::testing::Values(
        PlantedCase{"LinkToAnotherFile", [](const std::filesystem::path& l,
                                            const std::filesystem::path& v) { std::filesystem::create_symlink(v, l); }},
        PlantedCase{"LinkToNothingYet",
                    [](const std::filesystem::path& l, const std::filesystem::path& v) {
                        std::filesystem::create_symlink(v.parent_path() / "made", l);
                    }},
        PlantedCase{"Pipe", [](const std::filesystem::path& l,
                               const std::filesystem::path&) { ASSERT_EQ(::mkfifo(l.c_str(), 0600), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella
