/*
 * Runs the built application as a child process with a prepared environment and checks its exit
 * status and captured output for two startups that must fail: an unusable home folder and no
 * display.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/platform/process.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

// The real program, started the way a user starts it.
TEST(Startup, EndsWithStatusOneWhenTheDataFolderCannotBeMade)
{
    test::TempHome home;
    // HOME is a plain file, so no folder can be made under it.
    const auto blocker = home.path() / "not-a-folder";
    test::write_file(blocker, "x");
    test::ScopedEnv fake_home("HOME", blocker.string());
    // Qt's offscreen platform needs no display, so a machine without one still gets as far as the
    // folder error.
    test::ScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));

    auto run = process::run_and_capture({ORVELLA_APP_BINARY});
    // Stops the test here on failure, since the lines below read the run's value.
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run.value().exit_code, 1);
    const std::string& output = run.value().output;
    EXPECT_NE(output.find("Cannot start Orvella: "), std::string::npos) << output;
    EXPECT_NE(output.find("Not a directory"), std::string::npos) << "the operating system's reason: " << output;
}

TEST(Startup, WithoutADisplaySaysSoAndEnds)
{
    test::TempHome home;
    test::ScopedEnv display("DISPLAY", std::nullopt);
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // Cleared too, because an inherited value such as "offscreen" would let Qt start without a
    // display.
    test::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);

    auto run = process::run_and_capture({ORVELLA_APP_BINARY});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run.value().exit_code, 1);
    EXPECT_NE(run.value().output.find("needs a graphical display"), std::string::npos) << run.value().output;
    EXPECT_FALSE(std::filesystem::exists(home.data_dir())) << "nothing is created without a window";
}

}  // namespace
}  // namespace orvella
