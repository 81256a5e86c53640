#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>

namespace orvella::gui {

// The way back to the user-interface thread for work that belongs to a
// QObject (a screen, the splash) which may be gone by the time the work
// arrives. Everything here rides on post_to_ui, so run_posted_work covers it.

// A link to `owner`, made on the UI thread and then copied and used from any
// thread. Callbacks run on the UI thread, and only while the owner lives:
// one that finds it deleted is dropped without running.
class UiLink final {
public:
    explicit UiLink(QObject* owner);

    // Queues `callback` for the UI thread and returns at once. False when
    // nothing was queued (no application, empty callback).
    bool post(std::function<void()> callback) const;

    // On the UI thread, runs `callback` now if the owner lives; on any other
    // thread, posts it.
    void run_or_post(std::function<void()> callback) const;

private:
    // Read only on the UI thread, where the owner is deleted; copies made
    // elsewhere touch only its shared counter.
    QPointer<QObject> owner_;
};

// Many requests, one callback: a request made while the callback already
// waits in the queue joins it, so a burst of requests from any thread costs
// the UI thread one run. The wait flag is cleared just before the callback
// runs, so a request made during the run queues a new one. Copies share
// their state; the callback runs only while the owner lives.
class CoalescedPost final {
public:
    CoalescedPost(QObject* owner, std::function<void()> callback);

    // From any thread; never waits for the UI thread.
    void request() const;
    // How many runs were queued so far.
    [[nodiscard]] std::uint64_t posted() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

namespace detail {
// Runs `body` on a new detached thread; an exception that leaves it is
// logged there and goes no further. False (and logged) when no thread could
// be started.
bool start_worker(std::function<void()> body);
}  // namespace detail

// Runs `work` on a background thread and hands its result to `callback` on
// the UI thread, only while `owner` lives; call it on the UI thread. Work
// that throws is logged and gives no callback, so work whose caller must
// always hear back catches its own failures. The thread is detached: an
// owner deleted meanwhile never waits for it. False when no thread could be
// started (the callback will not run).
template <typename Work, typename Callback> bool run_then_callback(QObject* owner, Work work, Callback callback)
{
    using Value = std::invoke_result_t<Work&>;
    return detail::start_worker(
        [link = UiLink(owner), work = std::move(work), callback = std::move(callback)]() mutable {
            if constexpr (std::is_void_v<Value>) {
                work();
                link.post(callback);
            } else {
                auto value = std::make_shared<Value>(work());
                link.post([callback, value] { callback(std::move(*value)); });
            }
        });
}

}  // namespace orvella::gui
