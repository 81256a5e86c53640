/*
 * Runs real programs through run_piped, which feeds a child its input, collects its output and
 * errors separately, and stops it at a deadline or an output limit. Most cases are rows of one
 * table: a row is built by piped, adjusted by with_deadline or with_max_output, and checked by a
 * single test that also looks for children left behind. The remaining tests cover what a child
 * inherits: descriptors, signal handling and environment.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/platform/piped_child.hpp"
#include "support/net_fixtures.hpp"

namespace orvella::platform {
namespace {

struct RunCase {
    const char* name;
    PipedRun run;
    bool ok;
    // Compared when ok is true; the rows that expect an error leave it at 0. A child ended by a
    // signal is reported as the negative signal number, such as -9.
    int exit_code;
    std::string out;       // exact standard output, when ok
    std::string fragment;  // in standard error when ok, in the error text otherwise
};

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

PipedRun piped(std::vector<std::string> argv, std::string input = {})
{
    PipedRun run;
    run.argv = std::move(argv);
    run.input = std::move(input);
    // Ten seconds is far more than these programs need, so the limit matters just for a run that
    // hangs.
    run.deadline = std::chrono::milliseconds(10000);
    return run;
}

PipedRun with_deadline(PipedRun run, std::chrono::milliseconds deadline)
{
    run.deadline = deadline;
    return run;
}

PipedRun with_max_output(PipedRun run, std::size_t max)
{
    run.max_output = max;
    return run;
}

class PipedChild : public ::testing::TestWithParam<RunCase> {};

TEST_P(PipedChild, RunsToTheEndOrIsStopped)
{
    const auto& c = GetParam();
    auto result = run_piped(c.run);
    // Stops the test on a mismatch, because the checks below read either the value or the error,
    // and the other one does not exist.
    ASSERT_EQ(result.ok(), c.ok) << (result ? result.value().err : result.error().message);
    if (c.ok) {
        EXPECT_EQ(result.value().exit_code, c.exit_code);
        EXPECT_EQ(result.value().out, c.out);
        EXPECT_NE(result.value().err.find(c.fragment), std::string::npos) << result.value().err;
    } else {
        EXPECT_NE(result.error().message.find(c.fragment), std::string::npos) << result.error().message;
    }
    // Every child is reaped, whatever the outcome.
    EXPECT_TRUE(test::child_processes().empty());
}

// One MiB is more than a pipe holds by default on Linux (64 KiB). With /bin/cat, writing all the
// input before reading would block both sides: cat waits for its output to be read and stops
// reading.
const std::string kBigInput(1 << 20, 'z');

// The last argument turns the names into test names, so they must be unique and free of spaces.
// /bin/true leaves its input unread, and the broken pipe must not count as a failure. The child
// that closes its output shows that end of file on both pipes is not the end of the child: the
// deadline still has to hold.
INSTANTIATE_TEST_SUITE_P(
    Runs, PipedChild,
    ::testing::Values(
        RunCase{"InputComesBack", piped({"/bin/cat"}, "url = \"x\"\n"), true, 0, "url = \"x\"\n", ""},
        RunCase{"InputLargerThanAPipe", piped({"/bin/cat"}, kBigInput), true, 0, kBigInput, ""},
        RunCase{"ChildThatIgnoresItsInput", piped({"/bin/true"}, kBigInput), true, 0, "", ""},
        RunCase{"ExitCodeAndErrorText", piped({"/bin/sh", "-c", "echo oops >&2; exit 3"}), true, 3, "", "oops"},
        RunCase{"KilledBySignal", piped({"/bin/sh", "-c", "kill -9 $$"}), true, -9, "", ""},
        RunCase{"DeadlineStopsIt", with_deadline(piped({"/bin/sleep", "30"}), std::chrono::milliseconds(300)), false, 0,
                "", "did not finish within 300 ms"},
        RunCase{"DeadlineStopsAChildThatClosedItsOutput",
                with_deadline(piped({"/bin/sh", "-c", "exec >&- 2>&-; sleep 30"}), std::chrono::milliseconds(300)),
                false, 0, "", "did not finish"},
        RunCase{"OutputLimitStopsIt", with_max_output(piped({"/usr/bin/yes"}), 100000), false, 0, "",
                "wrote more than 100000 bytes"},
        RunCase{"MissingProgram", piped({"/nonexistent/tool"}), false, 0, "", "cannot start /nonexistent/tool"},
        RunCase{"NoProgram", piped({}), false, 0, "", "no program"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PipedChildDescriptors, OnlyTheThreeStandardOnesReachTheChild)
{
    // A pipe another thread made without close-on-exec (dup2 leaves it off).
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A fixed number lets the script ask for this very descriptor. It stays open until the run is
    // over, since a closed one could not be inherited.
    const int stray = ::dup2(fds[1], 57);
    ASSERT_EQ(stray, 57);

    const auto output = run_piped(piped({"/bin/sh", "-c", "readlink /proc/$$/fd/57 || echo none"}));

    ::close(stray);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output.value().out, "none\n");
}

TEST(PipedChildSignals, StartAsInEveryOtherChild)
{
    // A signal ignored here starts at its default there; only a hang-up this
    // process was started to ignore (nohup) stays ignored.
    const std::pair<int, int> cases[] = {{SIGTERM, -SIGTERM}, {SIGPIPE, -SIGPIPE}, {SIGHUP, 0}};
    for (const auto& [number, child_end] : cases) {
        SCOPED_TRACE(number);
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(number, &ignore, &previous);
        // If the signal were still ignored in the child, the shell would survive its own kill and
        // reach exit 0. So 0 means ignored, and a negative code means the default action took
        // place.
        auto result = run_piped(piped({"/bin/sh", "-c", "kill -" + std::to_string(number) + " $$; exit 0"}));
        ::sigaction(number, &previous, nullptr);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result.value().exit_code, child_end);
    }
}

TEST(PipedChildEnvironment, IsOursWithTheChangesAsked)
{
    PipedRun run = piped({"/usr/bin/env"});
    run.set_env = {{"ORVELLA_PIPE_TEST", "set"}, {"HOME", "/replaced"}};
    run.unset_env = {"PATH"};
    auto result = run_piped(run);
    ASSERT_TRUE(result) << result.error().message;
    // The added newline gives the first variable a line start too. Searching for a newline plus
    // the name then avoids matches inside longer names such as LD_LIBRARY_PATH.
    const std::string env = "\n" + result.value().out;
    EXPECT_NE(env.find("\nORVELLA_PIPE_TEST=set\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nHOME=/replaced\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("\nPATH="), std::string::npos) << env;
    // Looks for a second HOME after the first one: a replaced variable must take the old entry's
    // place, not be added beside it.
    EXPECT_EQ(env.find("\nHOME=", env.find("\nHOME=") + 1), std::string::npos) << "HOME twice:" << env;
}

}  // namespace
}  // namespace orvella::platform
