/*
 * Checks the helpers that bring work back to the UI thread: run_then_callback, UiLink and
 * CoalescedPost. Each is tied to an owner QObject, and the shared rule is that a callback runs on
 * the UI thread and only while that owner lives. Except for run_or_post called on the UI thread,
 * callbacks need a turn of the event loop, so a test calls wait_until or pump before it reads
 * their effect. Values that workers write are atomic, while those written only in callbacks are
 * plain.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <QObject>
#include <QThread>

#include "gui/ui_task.hpp"
#include "gui_support.hpp"
#include "support/log_capture.hpp"

namespace orvella::gui {
namespace {

bool on_ui_thread()
{
    return QThread::currentThread() == qApp->thread();
}

// Holds a worker at one point until the test lets it go.
class Latch {
public:
    void release()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        // The limit of 10 seconds lets a worker go even if the test ends before release(). The
        // predicate also covers a release() that came before the wait.
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(RunThenCallback, WorksOffTheUiThreadAndAnswersOnIt)
{
    QObject owner;
    // Both thread flags start at the opposite of the expected value, so a lambda that never ran
    // cannot pass for a correct one.
    std::atomic<bool> work_on_ui{true};
    int answer = 0;
    bool callback_on_ui = false;
    ASSERT_TRUE(run_then_callback(
        &owner,
        [&] {
            work_on_ui = on_ui_thread();
            return 42;
        },
        [&](int value) {
            callback_on_ui = on_ui_thread();
            answer = value;
        }));
    ASSERT_TRUE(ui_test::wait_until([&] { return answer != 0; }));
    EXPECT_EQ(answer, 42);
    EXPECT_FALSE(work_on_ui.load());
    EXPECT_TRUE(callback_on_ui);

    bool done = false;
    ASSERT_TRUE(run_then_callback(
        &owner, [] {}, [&] { done = on_ui_thread(); }));
    EXPECT_TRUE(ui_test::wait_until([&] { return done; })) << "work without a result still answers";
}

// The owner goes away while the work runs: the work finishes, the answer is
// dropped. A second owner that stays, released at the same time, shows that
// answers do arrive in that time.
TEST(RunThenCallback, NothingRunsAfterTheOwnerIsDeleted)
{
    auto doomed = std::make_unique<QObject>();
    QObject kept;
    Latch latch;
    std::atomic<int> finished{0};
    bool doomed_answered = false;
    bool kept_answered = false;
    const auto work = [&] {
        latch.wait();
        ++finished;
        return std::string("result");
    };
    ASSERT_TRUE(run_then_callback(doomed.get(), work, [&](const std::string&) { doomed_answered = true; }));
    ASSERT_TRUE(run_then_callback(&kept, work, [&](const std::string&) { kept_answered = true; }));
    // Neither work can pass the latch yet, so the owner is certain to be gone before its result
    // exists.
    doomed.reset();
    latch.release();
    // Waiting for both works also keeps the latch in scope until the two workers have left it.
    ASSERT_TRUE(ui_test::wait_until([&] { return finished == 2 && kept_answered; }));
    // Extra time for a wrong answer that might arrive just after the kept one.
    ui_test::pump(100);
    EXPECT_FALSE(doomed_answered);
}

TEST(RunThenCallback, AFailingWorkStaysOnItsThread)
{
    test::LogCapture log;
    QObject owner;
    bool answered = false;
    std::atomic<bool> thrown{false};
    ASSERT_TRUE(run_then_callback(
        &owner,
        [&]() -> int {
            // The return type is spelled out because a body that only throws would be deduced as
            // void, while the callback takes an int.
            thrown = true;
            throw std::runtime_error("disk on fire");
        },
        [&](int) { answered = true; }));
    // Waits for the log entry and not for the flag: the flag is set before the throw, the entry is
    // written once the exception has been caught.
    ASSERT_TRUE(ui_test::wait_until([&] { return !log.messages("ERROR").empty(); }));
    EXPECT_TRUE(thrown.load());
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"Background task failed: disk on fire"});
    ui_test::pump(50);
    EXPECT_FALSE(answered) << "a failed work has no result to hand over";

    bool later = false;
    ASSERT_TRUE(run_then_callback(
        &owner, [] { return 1; }, [&](int) { later = true; }));
    EXPECT_TRUE(ui_test::wait_until([&] { return later; })) << "the next task is not affected";
}

TEST(UiLink, PostsFromAnyThreadOnlyWhileTheOwnerLives)
{
    auto owner = std::make_unique<QObject>();
    const UiLink link(owner.get());
    int ran = 0;
    bool all_on_ui = true;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            link.post([&] {
                all_on_ui = all_on_ui && on_ui_thread();
                ++ran;
            });
        }
    });
    poster.join();
    ASSERT_TRUE(ui_test::wait_until([&] { return ran == 3; }));
    EXPECT_TRUE(all_on_ui);

    // Queued while the owner lives, due after it has gone.
    link.post([&] { ++ran; });
    std::thread([&] { link.post([&] { ++ran; }); }).join();
    // Both posts are queued by now, one from each kind of thread, and the loop has not turned
    // since, so ran must stay at 3.
    owner.reset();
    ui_test::pump(50);
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(link.post({})) << "an empty callback is not queued";
}

TEST(UiLink, RunsAtOnceOnTheUiThread)
{
    auto owner = std::make_unique<QObject>();
    const UiLink link(owner.get());
    int ran = 0;
    link.run_or_post([&] { ++ran; });
    EXPECT_EQ(ran, 1) << "no trip through the event loop";

    std::thread([&] { link.run_or_post([&] { ++ran; }); }).join();
    EXPECT_EQ(ran, 1) << "from another thread it is posted";
    ASSERT_TRUE(ui_test::wait_until([&] { return ran == 2; }));

    owner.reset();
    // Even on the UI thread, where it could run at once, the callback is skipped once the owner is
    // gone.
    link.run_or_post([&] { ++ran; });
    EXPECT_EQ(ran, 2);
}

TEST(CoalescedPost, ABurstCostsOneRun)
{
    QObject owner;
    int runs = 0;
    const CoalescedPost post(&owner, [&] { ++runs; });
    std::thread burst([&] {
        for (int i = 0; i < 500; ++i) {
            post.request();
        }
    });
    // The UI thread blocks here, so no run can slip in between the 500 requests and one post must
    // cover them all.
    burst.join();
    EXPECT_EQ(post.posted(), 1U);
    ASSERT_TRUE(ui_test::wait_until([&] { return runs == 1; }));
    ui_test::pump(20);
    EXPECT_EQ(runs, 1);

    // Once it has run, the next request queues again.
    post.request();
    ASSERT_TRUE(ui_test::wait_until([&] { return runs == 2; }));
    EXPECT_EQ(post.posted(), 2U);
}

TEST(CoalescedPost, ARequestDuringTheRunIsNotLost)
{
    QObject owner;
    int runs = 0;
    std::atomic<int> published{0};
    int seen = 0;
    std::unique_ptr<CoalescedPost> post;
    // Captures post by reference, as the pointer is filled only after the lambda exists. The first
    // request comes later still.
    post = std::make_unique<CoalescedPost>(&owner, [&] {
        seen = published.load();
        if (++runs == 1) {
            // Something new arrives while the first run is under way.
            published = 2;
            // Run 1 has read 1 by now, so this request must queue run 2, which reads 2. If the
            // pending mark were cleared only after the callback, the request would be swallowed
            // and seen would stay 1.
            post->request();
        }
    });
    published = 1;
    post->request();
    ASSERT_TRUE(ui_test::wait_until([&] { return runs == 2; }));
    EXPECT_EQ(seen, 2) << "the last thing published is what the last run saw";
}

TEST(CoalescedPost, NothingRunsAfterTheOwnerIsDeleted)
{
    auto owner = std::make_unique<QObject>();
    int runs = 0;
    const CoalescedPost post(owner.get(), [&] { ++runs; });
    post.request();
    owner.reset();
    ui_test::pump(50);
    post.request();  // after the owner, from a listener that outlived it
    ui_test::pump(50);
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace orvella::gui
