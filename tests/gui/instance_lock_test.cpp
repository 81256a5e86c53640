/*
 * Covers taking, refusing, taking over and doing without the lock that keeps a folder to one
 * running copy. Each test works in a temporary home of its own. Two of them obtain a genuine lock
 * file through lock_file_lines, change a single line and put it back with write_lock_file, so the
 * rest stays as the lock itself writes it. A refused acquire gives an error, while a successful
 * one may still carry a lock whose held() is false.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "core/platform/process.hpp"
#include "gui/instance_lock.hpp"
#include "support/temp_home.hpp"

namespace orvella::gui {
namespace {

TEST(InstanceLock, OneCopyAtATimeAndTheFolderIsFreedWhenItGoes)
{
    test::TempHome home;
    const auto folder = home.path();
    auto first = InstanceLock::acquire(folder);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first.value()->held());

    // The second attempt comes from the same process, so the refusal names this test's own process
    // id.
    auto second = InstanceLock::acquire(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::device_or_resource_busy);
    const std::string& message = second.error().message;
    EXPECT_NE(message.find("Orvella is already running (process " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(folder.string()), std::string::npos) << message;

    // Destroying the lock object is what releases the folder.
    first.value().reset();
    auto after = InstanceLock::acquire(folder);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after.value()->held());
}

// The lines of the lock file that a lock on `folder` writes: process id,
// program name, host name, and more. The lock is let go again.
std::vector<std::string> lock_file_lines(const std::filesystem::path& folder)
{
    // Stays empty when no lock is held; the callers catch that with their check of the size.
    std::string content;
    if (auto lock = InstanceLock::acquire(folder); lock && lock.value()->held()) {
        content = test::read_file(folder / INSTANCE_LOCK_FILE_NAME);
    }
    std::vector<std::string> lines;
    // Only text ended by a break becomes a line: "1\nab\n" gives "1" and "ab".
    for (std::size_t start = 0, end = 0; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(content.substr(start, end - start));
    }
    return lines;
}

// Ends each line with a break, the form that lock_file_lines takes apart.
void write_lock_file(const std::filesystem::path& folder, const std::vector<std::string>& lines)
{
    std::string content;
    for (const auto& line : lines) {
        content += line + '\n';
    }
    test::write_file(folder / INSTANCE_LOCK_FILE_NAME, content);
}

TEST(InstanceLock, ALockLeftByACopyThatEndedIsTakenOver)
{
    test::TempHome home;
    std::vector<std::string> lines = lock_file_lines(home.path());
    ASSERT_GE(lines.size(), 3U);
    // The same lock as written by a process that has ended without removing it.
    auto child = process::Child::spawn({"/bin/true"}, process::Output::Discard);
    ASSERT_TRUE(child);
    // The first line is the process id. Once wait() has returned, the child that owned this number
    // is gone.
    lines[0] = std::to_string(child.value()->pid());
    ASSERT_TRUE(child.value()->wait());
    write_lock_file(home.path(), lines);

    auto lock = InstanceLock::acquire(home.path());
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_TRUE(lock.value()->held());
}

TEST(InstanceLock, ALockFromAnotherMachineSaysWhereAndHowToClearIt)
{
    test::TempHome home;
    std::vector<std::string> lines = lock_file_lines(home.path());
    ASSERT_GE(lines.size(), 3U);
    // Only the host name changes; the process id is still that of this running test.
    lines[2] = "another-machine";
    write_lock_file(home.path(), lines);
    const auto lock_file = home.path() / INSTANCE_LOCK_FILE_NAME;

    auto refused = InstanceLock::acquire(home.path());
    ASSERT_FALSE(refused) << "whether that copy still runs cannot be told from here";
    const std::string& message = refused.error().message;
    EXPECT_NE(message.find(" on another-machine)"), std::string::npos) << message;
    EXPECT_NE(message.find("If it no longer runs there, delete " + lock_file.string() + "."), std::string::npos)
        << message;
}

TEST(InstanceLock, AFolderThatTakesNoLockDoesNotStopTheProgram)
{
    test::TempHome home;
    auto lock = InstanceLock::acquire(home.path() / "missing" / "folder");
    // Acquire succeeds even here; held() alone tells that no lock was taken.
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock.value()->held());
}

}  // namespace
}  // namespace orvella::gui
