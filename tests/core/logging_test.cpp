/*
 * Checks what setup_logging installs: a console sink on standard error and the shared capture
 * handler, both behind the root's INFO threshold. The root and the handler outlive a single test,
 * so each test runs the setup itself and clears the handler or compares versions from a starting
 * value. Console output is read back by pointing the standard error descriptor at a file for a
 * while.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/sinks/ostream_sink.h>

#include "core/services/log_buffer.hpp"
#include "core/services/logging.hpp"
#include "support/log_text.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

using test::lines_of;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Sends standard error to a file while it lives.
class CapturedStderr {
public:
    explicit CapturedStderr(std::filesystem::path file) : file_(std::move(file))
    {
        // Text still buffered belongs to the old target, so it is flushed before the descriptor
        // changes.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        // After dup2 descriptor 2 refers to the file by itself, so fd can be closed; saved_ keeps
        // the way back.
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Also covers a test that leaves early on a failed assertion.
    ~CapturedStderr() { restore(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string finish()
    {
        restore();
        return test::read_file(file_);
    }

private:
    void restore()
    {
        // finish and the destructor both come here. Setting saved_ to -1 makes the second call do
        // nothing, so a closed descriptor is not used again.
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

TEST(SetupLogging, ConsoleAndCaptureShowTheSameLinesFromInfoUp)
{
    test::TempHome home;
    CapturedStderr console(home.path() / "stderr.txt");
    logging::setup_logging();
    auto handler = get_log_handler();
    handler->clear();

    auto log = logging::get_logger("setup-test");
    log->debug("dropped");
    log->info("Monitor service started");
    log->warn("Proxy {} unreachable", "127.0.0.1:9");
    log->error("a%20b {}");
    // The lines must reach the file before finish switches standard error back and reads it.
    logging::flush_all();
    const std::string written = console.finish();

    const auto captured = lines_of(handler->get_text());
    EXPECT_EQ(lines_of(written), captured);
    ASSERT_EQ(captured.size(), 3U);
    const std::string stamp = R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9],[0-9][0-9][0-9])";
    EXPECT_THAT(captured[0], MatchesRegex(stamp + " - INFO - Monitor service started"));
    EXPECT_THAT(captured[1], MatchesRegex(stamp + " - WARNING - Proxy 127\\.0\\.0\\.1:9 unreachable"));
    EXPECT_THAT(captured[2], MatchesRegex(stamp + " - ERROR - a%20b \\{\\}"));
    EXPECT_TRUE(written.ends_with("\n"));
}

TEST(SetupLogging, ReplacesEarlierSinksAndAttachesTheCaptureOnce)
{
    std::ostringstream earlier;
    auto earlier_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(earlier);
    logging::add_root_sink(earlier_sink);

    logging::setup_logging();
    logging::setup_logging();
    auto handler = attach_gui_log_handler();
    EXPECT_EQ(attach_gui_log_handler(), handler);
    EXPECT_EQ(get_log_handler(), handler);
    EXPECT_TRUE(logging::has_root_sink(handler));
    EXPECT_FALSE(logging::has_root_sink(earlier_sink));
    handler->clear();
    const auto version = handler->get_version();

    logging::get_logger("attach-test")->info("once");

    // Counting from the saved version keeps earlier records out of it. A handler attached twice
    // would store the line twice and give version + 2.
    EXPECT_EQ(handler->get_version(), version + 1);
    EXPECT_EQ(lines_of(handler->get_text()).size(), 1U);
    EXPECT_EQ(earlier.str(), "");
}

TEST(SetupLogging, RootThresholdDropsDebugEvenFromADebugLogger)
{
    logging::setup_logging();
    auto handler = get_log_handler();
    handler->clear();
    const auto version = handler->get_version();
    auto log = logging::get_logger("chatty");
    // Asking for the same name again returns the same logger, so a level set on it holds for every
    // holder.
    EXPECT_EQ(logging::get_logger("chatty"), log);
    // The logger itself now lets everything through, which leaves the root threshold as what drops
    // the two records.
    log->set_level(spdlog::level::trace);

    log->trace("t");
    log->debug("d");

    EXPECT_EQ(handler->get_version(), version);
    EXPECT_EQ(handler->get_text(), "");
}

}  // namespace
}  // namespace orvella
