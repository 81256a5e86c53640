#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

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

    auto second = InstanceLock::acquire(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::device_or_resource_busy);
    const std::string& message = second.error().message;
    EXPECT_NE(message.find("Orvella is already running (process " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(folder.string()), std::string::npos) << message;

    first.value().reset();
    auto after = InstanceLock::acquire(folder);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after.value()->held());
}

TEST(InstanceLock, ALockLeftByACopyThatEndedIsTakenOver)
{
    test::TempHome home;
    const auto lock_file = home.path() / INSTANCE_LOCK_FILE_NAME;
    std::string content;
    {
        auto lock = InstanceLock::acquire(home.path());
        ASSERT_TRUE(lock && lock.value()->held());
        content = test::read_file(lock_file);
    }
    // The same lock as written by a process that has ended without removing it.
    auto child = process::Child::spawn({"/bin/true"}, process::Output::Discard);
    ASSERT_TRUE(child);
    const int dead = child.value()->pid();
    ASSERT_TRUE(child.value()->wait());
    const auto first_line = content.find('\n');
    ASSERT_NE(first_line, std::string::npos) << content;
    test::write_file(lock_file, std::to_string(dead) + content.substr(first_line));

    auto lock = InstanceLock::acquire(home.path());
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_TRUE(lock.value()->held());
}

TEST(InstanceLock, AFolderThatTakesNoLockDoesNotStopTheProgram)
{
    test::TempHome home;
    auto lock = InstanceLock::acquire(home.path() / "missing" / "folder");
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock.value()->held());
}

}  // namespace
}  // namespace orvella::gui
