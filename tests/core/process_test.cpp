/*
 * Starts small system programs and checks how a Child is started, waited for, signalled, read and
 * dropped. The ProcessStart tests run once for each Lifetime, since the two kinds are started
 * differently but must behave alike. Exit codes follow one rule throughout: the program's own
 * code, or the negative number of the signal that ended it. Signal settings and descriptors that a
 * test changes belong to the whole test program, so they are put back before the test goes on to
 * its checks. Shutting down all children cannot be undone and is tested in a separate process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <thread>
#include <unistd.h>

#include "core/platform/process.hpp"
#include "support/processes.hpp"
#include "support/temp_home.hpp"

namespace orvella::process {
namespace {

using namespace std::chrono_literals;

// Records a failed start and returns null, so callers assert the pointer before using it. It uses
// EXPECT because ASSERT returns without a value and does not compile in a function that returns
// one.
std::unique_ptr<Child> start(const std::vector<std::string>& argv, Output output = Output::Discard,
                             Lifetime lifetime = Lifetime::Independent)
{
    auto child = Child::spawn(argv, output, lifetime);
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().message);
    return child.ok() ? std::move(child).value() : nullptr;
}

std::unique_ptr<Child> sleeper()
{
    // Thirty seconds is longer than the waits in these tests, so an end within them comes from a
    // signal and not from sleep finishing.
    return start({"/bin/sleep", "30"});
}

struct ExitCase {
    const char* script;
    int code;
};

TEST(ProcessExit, ReportsCodesAndSignals)
{
    for (const auto& c : {ExitCase{"exit 0", 0}, ExitCase{"exit 3", 3}, ExitCase{"exit 255", 255},
                          ExitCase{"kill -TERM $$", -SIGTERM}, ExitCase{"kill -KILL $$", -SIGKILL}}) {
        auto child = start({"/bin/sh", "-c", c.script});
        ASSERT_TRUE(child);
        const auto code = child->wait();
        ASSERT_TRUE(code.ok()) << c.script;
        EXPECT_EQ(code.value(), c.code) << c.script;
        // The code stays available from exit_code after wait has collected the child, and must
        // agree with what wait returned.
        EXPECT_EQ(child->exit_code(), c.code) << c.script;
    }
}

TEST(ProcessStart, PassesArgumentsVerbatimWithoutAShell)
{
    // printf repeats its format for each remaining argument, so the bars show where arguments
    // begin and end. The last one is empty and yields the second of the two bars at the end; a
    // shell would have expanded $HOME and the star.
    const auto done = run_and_capture({"/usr/bin/printf", "%s|", "a b", "$HOME", "'q' \"d\"", "*", "ünï", ""});
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(done.value().exit_code, 0);
    EXPECT_EQ(done.value().output, "a b|$HOME|'q' \"d\"|*|ünï||");
}

// A child that ends with us is started another way (fork and exec, to ask
// for the parent-death signal in between); it must start exactly alike.
class ProcessStart : public ::testing::TestWithParam<Lifetime> {};

INSTANTIATE_TEST_SUITE_P(Process, ProcessStart, ::testing::Values(Lifetime::Independent, Lifetime::EndsWithUs),
                         [](const auto& info) {
                             return info.param == Lifetime::Independent ? "Independent" : "EndingWithUs";
                         });

TEST_P(ProcessStart, CaptureMergesErrorIntoOutputAndReadsNullInput)
{
    // cat ends at once because the null device gives end of file; with our own input it could wait
    // forever. The order out, err shows that both streams share one pipe. npos sets no limit on
    // the output kept.
    const auto done =
        run_and_capture({"/bin/sh", "-c", "echo out; echo err >&2; readlink /proc/self/fd/0; cat; echo end; exit 4"},
                        std::string::npos, GetParam());
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(done.value().exit_code, 4);
    EXPECT_EQ(done.value().output, "out\nerr\n/dev/null\nend\n");
}

TEST_P(ProcessStart, DiscardSendsEverythingToTheNullDeviceAndLeaksNoDescriptor)
{
    test::TempHome home;
    const auto report = home.path() / "fds.txt";
    const int opened = ::open("/dev/zero", O_RDONLY);
    // The number 57 is fixed so that the script can look for it. The descriptor stays open until
    // the child has written its report, otherwise there would be nothing to leak.
    const int stray = ::dup2(opened, 57);  // dup2 leaves close-on-exec off
    ::close(opened);
    ASSERT_EQ(stray, 57);
    // $$ is the shell itself; its report goes through descriptor 9 so that 1 stays as started.
    const std::string script = "exec 9>'" + report.string() + "'; for fd in 0 1 2 57; do echo $fd $(readlink " +
                               "/proc/$$/fd/$fd || echo none) >&9; done";
    auto child = start({"/bin/sh", "-c", script}, Output::Discard, GetParam());
    ASSERT_TRUE(child);
    // A failed wait becomes -1 here, so it cannot pass for exit code 0.
    EXPECT_EQ(child->wait().value_or(-1), 0);
    ::close(stray);
    EXPECT_EQ(test::read_file(report), "0 /dev/null\n1 /dev/null\n2 /dev/null\n57 none\n");
}

TEST_P(ProcessStart, FailsForMissingProgramsAndEmptyCommands)
{
    // The cases are a missing program, no arguments at all, an empty program name, and a file that
    // is not a program. With fork and exec the failure arises in the new process, yet spawn itself
    // has to return it.
    for (const auto& argv :
         std::vector<std::vector<std::string>>{{"/nonexistent/ffmpeg", "-version"}, {}, {""}, {"/etc/hostname"}}) {
        const auto child = Child::spawn(argv, Output::Capture, GetParam());
        EXPECT_FALSE(child.ok()) << (argv.empty() ? "(empty)" : argv.front());
        if (!child.ok()) {
            EXPECT_FALSE(child.error().message.empty());
        }
    }
}

TEST(ProcessStop, TimedWaitGivesUpThenTerminateEndsTheChild)
{
    auto child = sleeper();
    ASSERT_TRUE(child);
    // Running out of time is not an error: the result is ok but holds no code, and exit_code stays
    // empty too, as the child is still running.
    const auto early = child->wait_for(50ms);
    ASSERT_TRUE(early.ok());
    EXPECT_FALSE(early.value().has_value());
    EXPECT_FALSE(child->exit_code().has_value());

    ASSERT_TRUE(child->terminate().ok());
    const auto ended = child->wait_for(5s);
    ASSERT_TRUE(ended.ok() && ended.value().has_value());
    EXPECT_EQ(*ended.value(), -SIGTERM);
}

TEST_P(ProcessStart, TerminateWorksEvenWhenThisProcessIgnoresOrBlocksIt)
{
    // An ignored or blocked signal would be inherited by the new program
    // unless reset at start.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &previous);
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    // The mask belongs to the calling thread and is inherited by what it starts, so both children
    // are started while SIGINT is blocked and SIGTERM ignored.
    sigaddset(&blocked, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    auto child = start({"/bin/sleep", "30"}, Output::Discard, GetParam());
    // With SIGINT still blocked the signal would stay pending and the shell would go on to exit 0,
    // so -SIGINT proves that the mask was reset.
    auto interrupted = start({"/bin/sh", "-c", "kill -INT $$; exit 0"}, Output::Discard, GetParam());
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTERM, &previous, nullptr);
    // Asserted after the mask and the handler are restored, because an early return would leave
    // the rest of the test program ignoring SIGTERM.
    ASSERT_TRUE(child);

    ASSERT_TRUE(child->terminate().ok());
    EXPECT_EQ(child->wait_for(5s).value().value_or(0), -SIGTERM);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->wait_for(5s).value().value_or(0), -SIGINT);
}

TEST_P(ProcessStart, OnlyAHangUpThisProcessIgnoresCarriesOverIntoTheChild)
{
    struct Case {
        int number;
        int child_end;  // after the child sends the signal to itself
    };
    // nohup ignores SIGHUP for the whole program, encoders included; any
    // other signal ignored here is this process's own business.
    const Case cases[] = {{SIGTERM, -SIGTERM}, {SIGPIPE, -SIGPIPE}, {SIGHUP, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(c.number, &ignore, &previous);
        auto child = process::Child::spawn({"/bin/sh", "-c", "kill -" + std::to_string(c.number) + " $$; exit 0"},
                                           process::Output::Discard, GetParam());
        ::sigaction(c.number, &previous, nullptr);
        ASSERT_TRUE(child) << child.error().message;
        // A wait that runs out of time gives 1 and not 0, since 0 is the expected result for
        // SIGHUP and a hanging child would pass.
        EXPECT_EQ(child.value()->wait_for(5s).value().value_or(1), c.child_end);
    }
}

TEST(ProcessStop, TwoWaitersLearnOneEndAndLaterSignalsAreNoOps)
{
    auto child = sleeper();
    ASSERT_TRUE(child);
    auto unlimited = std::async(std::launch::async, [&] { return child->wait(); });
    auto limited = std::async(std::launch::async, [&] { return child->wait_for(10s); });
    // Gives both threads time to enter their waits, so that the kill meets two waiters at once.
    // The system hands out an exit status once, so one waiter has to pass it on to the other.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(child->kill().ok());

    const auto first = unlimited.get();
    const auto second = limited.get();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.value(), -SIGKILL);
    EXPECT_EQ(second.value(), std::optional<int>(-SIGKILL));
    // Collected: signalling now must not reach the old process id.
    EXPECT_TRUE(child->terminate().ok());
    EXPECT_TRUE(child->kill().ok());
    // Waiting again after the end returns the stored code, as there is no process left to ask.
    EXPECT_EQ(child->wait().value_or(0), -SIGKILL);
}

TEST(ProcessStop, DroppingARunningChildKillsAndCollectsIt)
{
    auto child = sleeper();
    ASSERT_TRUE(child);
    // Taken before the reset, since the object that knows the process id is gone afterwards.
    const pid_t pid = child->pid();
    child.reset();
    // Signal 0 just tests whether the process exists. It would still succeed for a killed child
    // that nobody had collected, so ESRCH proves both the kill and the collection.
    EXPECT_EQ(::kill(pid, 0), -1) << "process " << pid << " still exists";
    EXPECT_EQ(errno, ESRCH);
}

// Closing is for good, so each case runs in a fresh copy of this program.
TEST(ProcessWayOut, EndingAllChildrenEndsTheRunningOnesAndRefusesNewOnes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failures;
            const auto expect = [&failures](bool ok, const char* what) {
                // GoogleTest checks made in this separate process would not be reported in the
                // outer one. Failures are therefore gathered as text and written to standard
                // error, which the outer test requires to be empty, along with exit code 0.
                if (!ok) {
                    failures += std::string(what) + "; ";
                }
            };
            auto polite = Child::spawn({"/bin/sleep", "30"}, Output::Discard);
            auto stubborn = Child::spawn({"/bin/sh", "-c", "trap '' TERM; /bin/sleep 30"}, Output::Discard);
            auto dropped = Child::spawn({"/bin/sleep", "30"}, Output::Discard);
            expect(polite && stubborn && dropped, "the children start");
            if (failures.empty()) {
                // Dropping this child kills and collects it, so of the three started two are left
                // for end_all_children to count.
                dropped.value().reset();
                // Without the pause SIGTERM could reach the shell before its trap is set, and it
                // would end with -SIGTERM instead of holding out until SIGKILL.
                std::this_thread::sleep_for(200ms);  // the shell sets its trap
                // The 500 ms are the time between the polite signal and the kill: the plain sleep
                // ends at SIGTERM, the shell with the trap outlasts it and is killed.
                expect(end_all_children(500ms) == 2, "two were running");
                expect(polite.value()->wait_for(1s).value_or(std::nullopt) == -SIGTERM, "asked to end");
                expect(stubborn.value()->wait_for(1s).value_or(std::nullopt) == -SIGKILL, "killed after the grace");
                const auto late = Child::spawn({"/bin/sleep", "30"}, Output::Discard);
                expect(!late && late.error().code == std::errc::operation_canceled, "a new child is refused");
            }
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST(ProcessOutput, ReadingNeedsCapture)
{
    auto child = start({"/bin/true"});
    ASSERT_TRUE(child);
    // Started with the default, Discard, so there is no pipe to read. The call returns an error,
    // and the child still runs to its normal end.
    EXPECT_FALSE(child->read_output().ok());
    EXPECT_EQ(child->wait().value_or(-1), 0);
}

TEST(ProcessOutput, OnlyTheFirstBytesAreKeptAndTheRestIsReadPast)
{
    // 64 MB of chatter must neither be held nor leave the child blocked.
    const auto done = run_and_capture({"/bin/sh", "-c", "head -c 67108864 /dev/zero; echo; echo end"}, 4096);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(done.value().exit_code, 0);
    // The first 4096 bytes are zeros from head, so "end" is missing from the result. Exit code 0
    // shows that the shell still got through its last echo.
    EXPECT_EQ(done.value().output, std::string(4096, '\0'));
}

// What becomes of a child when the program that started it is killed
// (SIGKILL: nothing of it runs any more).
TEST(ProcessLifetime, AChildEndingWithUsEndsWhenItsProgramIsKilledAndAnIndependentOneRunsOn)
{
    struct Case {
        const char* lifetime;
        bool runs_on;
    };
    for (const auto& c : {Case{"ends-with-us", false}, Case{"independent", true}}) {
        SCOPED_TRACE(c.lifetime);
        // A fresh folder for each case, so the second one cannot read the process id that the
        // first one left behind.
        test::TempHome home;
        const auto pid_file = home.path() / "child.pid";
        auto program = Child::spawn({std::string(ORVELLA_TEST_TOOLS_DIR) + "/spawn_and_wait", c.lifetime,
                                     pid_file.string(), "/bin/sleep", "60"},
                                    Output::Discard);
        ASSERT_TRUE(program.ok()) << program.error().message;
        pid_t child = 0;
        // Looks every 10 ms, up to 500 times, so the child has about five seconds to appear.
        for (int i = 0; i < 500 && child == 0; ++i) {
            std::this_thread::sleep_for(10ms);
            const std::string text = test::read_file(pid_file);
            // The number is taken once its newline is there. A file caught half written, such as
            // 12 of 1234, would otherwise name some other process.
            child = text.find('\n') != std::string::npos ? static_cast<pid_t>(std::stol(text)) : 0;
        }
        ASSERT_GT(child, 0) << "the child never started";
        ASSERT_TRUE(test::process_running(child));

        ASSERT_TRUE(program.value()->kill().ok());
        ASSERT_TRUE(program.value()->wait_for(5s).value().has_value());
        bool running = true;
        // Allows about three seconds for the child to disappear. The independent case uses up the
        // full time, because the child has to be running still at the end of it.
        for (int i = 0; i < 300 && running; ++i) {
            std::this_thread::sleep_for(10ms);
            running = test::process_running(child);
        }
        EXPECT_EQ(running, c.runs_on);
        // The independent child belongs to the killed program and not to this one, so no Child
        // object here ends it; without the kill it would sleep on for the rest of its minute.
        if (running) {
            ::kill(child, SIGKILL);
        }
    }
}

TEST(ProcessOutput, LargeOutputDoesNotStallTheChild)
{
    // A million bytes do not fit into a pipe, so the output has to be read while the child runs.
    // Waiting for its end first would leave both sides stuck. No limit is given, so the full size
    // is expected back.
    const auto done = run_and_capture({"/bin/sh", "-c", "head -c 1000000 /dev/zero"});
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done.value().exit_code, 0);
    EXPECT_EQ(done.value().output.size(), 1000000U);
}

}  // namespace
}  // namespace orvella::process
