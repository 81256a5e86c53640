/*
 * Carries callbacks from any thread back to the UI thread and drops those whose owner has been
 * deleted. UiLink wraps a callback in an owner check and queues it with post_to_ui; CoalescedPost
 * puts a shared pending flag in front of such a link, so a burst becomes one run. start_worker
 * covers the other direction, running a body on a detached thread.
 */
#include "gui/ui_task.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include <QCoreApplication>
#include <QThread>

#include "core/services/logging.hpp"
#include "gui/ui_post.hpp"

namespace orvella::gui {
namespace {

bool on_ui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

UiLink::UiLink(QObject* owner) : owner_(owner) {}

bool UiLink::post(std::function<void()> callback) const
{
    if (!callback) {
        return false;
    }
    // The owner is tested when the callback's turn comes, not here, so true means queued, not that
    // it will run.
    return post_to_ui([owner = owner_, callback = std::move(callback)] {
        if (!owner.isNull()) {
            callback();
        }
    });
}

void UiLink::run_or_post(std::function<void()> callback) const
{
    if (!on_ui_thread()) {
        post(std::move(callback));
        return;
    }
    if (callback && !owner_.isNull()) {
        callback();
    }
}

struct CoalescedPost::State {
    UiLink link;
    std::function<void()> callback;
    std::atomic<bool> pending{false};
    std::atomic<std::uint64_t> posted{0};
};

CoalescedPost::CoalescedPost(QObject* owner, std::function<void()> callback)
    : state_(std::make_shared<State>(UiLink(owner), std::move(callback)))
{
}

void CoalescedPost::request() const
{
    if (state_->pending.exchange(true)) {
        return;
    }
    state_->posted.fetch_add(1, std::memory_order_relaxed);
    // The queued lambda holds the state itself, so the state stays valid after the last
    // CoalescedPost copy is gone.
    const bool queued = state_->link.post([state = state_] {
        // An exchange, not a store: it reads the requester's write, so what
        // was published before the request is seen by the callback.
        state->pending.exchange(false);
        if (state->callback) {
            state->callback();
        }
    });
    if (!queued) {
        // The application is going away: nothing will ever run it.
        state_->pending.store(false);
    }
}

std::uint64_t CoalescedPost::posted() const
{
    return state_->posted.load(std::memory_order_relaxed);
}

namespace detail {

bool start_worker(std::function<void()> body)
{
    try {
        std::thread([body = std::move(body)] {
            // An exception leaving a thread function ends the process through std::terminate, and
            // the outer catch covers only the start of the thread.
            try {
                body();
            } catch (const std::exception& error) {
                logging::get_logger("ui")->error("Background task failed: {}", error.what());
            } catch (...) {
                logging::get_logger("ui")->error("Background task failed");
            }
        }).detach();
        return true;
    } catch (const std::system_error& error) {
        logging::get_logger("ui")->error("Could not start a background task: {}", error.what());
        return false;
    }
}

}  // namespace detail

}  // namespace orvella::gui
