/*
 * Checks that callbacks handed to post_to_ui from another thread wait for the event loop, then run
 * in posting order on the UI thread, and that one which throws does not stop those queued behind
 * it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include <QThread>

#include "gui/ui_post.hpp"
#include "gui_support.hpp"

namespace orvella::gui {
namespace {

TEST(PostToUi, RunsLaterOnTheUiThreadInOrder)
{
    // Needs no lock: the poster thread only captures references, and the callbacks that write here
    // run after the join.
    std::vector<int> order;
    bool on_ui_thread = true;
    // The UI thread itself waits for the poster: posting must never wait for it.
    std::thread poster([&] {
        for (int i = 0; i < 1000; ++i) {
            post_to_ui([&, i] {
                on_ui_thread = on_ui_thread && QThread::currentThread() == qApp->thread();
                order.push_back(i);
            });
        }
    });
    poster.join();
    EXPECT_TRUE(order.empty()) << "nothing runs before the event loop does";
    ASSERT_TRUE(ui_test::wait_until([&] { return order.size() == 1000; }));
    EXPECT_TRUE(on_ui_thread);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(PostToUi, AFailingUpdateDoesNotStopTheNext)
{
    bool later_ran = false;
    post_to_ui([] { throw std::runtime_error("widget gone"); });
    // Not a std::exception, so catching that type alone would not be enough.
    post_to_ui([] { throw 42; });
    post_to_ui([&] { later_ran = true; });
    post_to_ui({});  // an empty callback is dropped
    EXPECT_TRUE(ui_test::wait_until([&] { return later_ran; }));
}

}  // namespace
}  // namespace orvella::gui
