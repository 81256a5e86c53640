/*
 * Checks that the watcher catches quit signals, hands them to its callback outside the signal
 * handler, and gives back the earlier handlers when it is destroyed. Two wrappers over sigaction
 * read and set a signal's disposition, and the test compares dispositions before, during and after
 * the watcher's life. Dispositions belong to the whole process, so the order of installing,
 * raising and restoring matters.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "gui/quit_signals.hpp"
#include "gui_support.hpp"

namespace orvella::gui {
namespace {

using Handler = void (*)(int);

Handler disposition(int number)
{
    // With a null new action sigaction only reports the current one, so reading changes nothing.
    struct sigaction now {};
    ::sigaction(number, nullptr, &now);
    return now.sa_handler;
}

Handler set_disposition(int number, Handler handler)
{
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, &before);
    return before.sa_handler;
}

TEST(QuitSignals, ArePassedToTheWindowThreadAndCtrlCIsCaughtOnce)
{
    // SIGHUP must be ignored before the install, because the watcher has to find it that way to
    // leave it alone.
    const Handler hangup_before = set_disposition(SIGHUP, SIG_IGN);  // as under nohup
    const Handler term_before = disposition(SIGTERM);
    const Handler interrupt_before = disposition(SIGINT);
    std::vector<int> received;
    {
        auto watcher = QuitSignalWatcher::install([&received](int number) { received.push_back(number); });
        ASSERT_NE(watcher, nullptr);
        EXPECT_EQ(QuitSignalWatcher::install([](int) {}), nullptr) << "one watcher at a time";
        EXPECT_NE(disposition(SIGTERM), SIG_DFL);
        EXPECT_EQ(disposition(SIGHUP), SIG_IGN) << "a signal the program was told to ignore stays ignored";

        // A closing terminal sends its hang-up twice; a second Ctrl+C must
        // end a quit that hangs.
        for (const int number : {SIGTERM, SIGTERM, SIGINT}) {
            // SIGINT comes once and last: its handler is then back to the default, and another
            // would end the test process.
            ASSERT_EQ(::raise(number), 0);
        }
        EXPECT_TRUE(received.empty()) << "the handler only passes the signal on";
        EXPECT_TRUE(ui_test::wait_until([&received] { return received.size() == 3; }, 2000));
        EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGTERM, SIGINT}));
        EXPECT_STREQ(quit_signal_name(SIGINT), "SIGINT");
        EXPECT_NE(disposition(SIGTERM), SIG_DFL) << "still caught";
        EXPECT_EQ(disposition(SIGINT), SIG_DFL) << "caught once";
    }
    EXPECT_EQ(disposition(SIGTERM), term_before) << "the earlier handler is back";
    EXPECT_EQ(disposition(SIGINT), interrupt_before);
    auto again = QuitSignalWatcher::install([](int) {});
    EXPECT_NE(again, nullptr) << "a new watcher may follow a removed one";
    again.reset();
    set_disposition(SIGHUP, hangup_before);
}

}  // namespace
}  // namespace orvella::gui
