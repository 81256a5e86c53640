/*
 * Carries each notice from submit_to through a bounded queue to run_worker, and from there through
 * State::handle to the sinks and the post function. The shared State ties these together: the
 * worker, started by the first accepted notice, owns a pointer to it, while the monitor's
 * listeners hold weak ones. The lock is released while a notice is handled, so a slow sink or post
 * does not hold up queuing. One condition variable serves both the worker waiting for work and
 * wait_idle waiting for its end, hence notify_all throughout.
 */
#include "core/notify/notifier.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/monitor/monitor.hpp"
#include "core/notify/notify_settings.hpp"
#include "core/notify/webhook.hpp"
#include "core/platform/thread_name.hpp"
#include "core/services/logging.hpp"
#include "core/services/settings.hpp"

namespace orvella {

struct Notifier::State {
    std::shared_ptr<SettingsStore> settings;
    Options options;
    std::shared_ptr<spdlog::logger> log = logging::get_logger("notifications");

    // Guards the queue, the sinks and the four flags. The settings pointer and the options need no
    // lock: the constructor sets them before another thread can see the state, and they are only
    // read afterwards.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Notice> queue;
    std::vector<Sink> sinks;
    bool worker_alive = false;
    // True from taking a notice until its handling has ended. The queue is already empty while the
    // last notice is being sent, so wait_idle needs this flag too.
    bool busy = false;
    bool stopping = false;
    // Limits the log to one line per spell of a full queue; the next accepted notice clears it.
    bool warned_full = false;

    // Touched by the worker only.
    std::set<NoticeKind> failing_kinds;

    void handle(const Notice& notice);
    void post(const std::string& url, const Notice& notice);
};

namespace {

std::int64_t system_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The reference is to the copy captured by the thread's own lambda, which keeps the state alive
// until this returns, even after the Notifier is gone.
void run_worker(const std::shared_ptr<Notifier::State>& state)
{
    platform::set_current_thread_name("notifications");
    std::unique_lock guard(state->mutex);
    while (true) {
        state->changed.wait(guard, [&] { return state->stopping || !state->queue.empty(); });
        // Stopping is tested before the queue, so no further notice is begun once it is set.
        if (state->stopping) {
            break;
        }
        Notice notice = std::move(state->queue.front());
        state->queue.pop_front();
        state->busy = true;
        // handle locks the same mutex to copy the sinks, so holding it here would deadlock.
        guard.unlock();
        // An exception that left a detached thread would end the whole program.
        try {
            state->handle(notice);
        } catch (const std::exception& e) {
            state->log->warn("A notification could not be sent: {}", e.what());
        } catch (...) {
            state->log->warn("A notification could not be sent");
        }
        guard.lock();
        state->busy = false;
        state->changed.notify_all();
    }
    state->worker_alive = false;
    state->changed.notify_all();
}

}  // namespace

void Notifier::State::handle(const Notice& notice)
{
    // Read anew for each notice, so a changed switch or address also applies to notices already
    // waiting. Without a store the defaults hold: every kind is wanted and there is no address.
    const NotifySettings wanted = settings ? read_notify_settings(*settings) : NotifySettings{};
    if (!wants(wanted, notice.kind)) {
        return;
    }
    std::vector<Sink> current;
    {
        const std::lock_guard guard(mutex);
        // The sinks are called on a copy, without the lock, so a sink may itself submit a notice
        // or add a sink.
        current = sinks;
    }
    for (const auto& sink : current) {
        try {
            sink(notice);
        } catch (...) {  // NOLINT(bugprone-empty-catch): a sink's failure is its own
        }
    }
    if (!wanted.url.empty()) {
        post(wanted.url, notice);
    }
}

// Logs changes, not attempts: three failed posts of one kind give one warning, and the next
// success gives one line and arms the warning again. An exception from the post function bypasses
// this and is logged by run_worker each time.
void Notifier::State::post(const std::string& url, const Notice& notice)
{
    const Status sent = options.post(url, notice_document(notice));
    if (sent) {
        if (failing_kinds.erase(notice.kind) > 0) {
            log->info("Notifications of kind {} reach {} again", notice_kind_name(notice.kind),
                      webhook::redacted_url(url));
        }
        return;
    }
    // Once per kind: an address that is down must not fill the log.
    if (failing_kinds.insert(notice.kind).second) {
        log->warn("Could not send the {} notification to {}: {}", notice_kind_name(notice.kind),
                  webhook::redacted_url(url), webhook::redact(sent.error().message, url));
    }
}

Notifier::Notifier(std::shared_ptr<SettingsStore> settings, Options options) : state_(std::make_shared<State>())
{
    state_->settings = std::move(settings);
    state_->options = std::move(options);
    if (!state_->options.post) {
        // The lambda lets webhook::post use its default time-out, which a plain function pointer
        // would not carry.
        state_->options.post = [](std::string_view url, const Json& document) { return webhook::post(url, document); };
    }
    if (!state_->options.now) {
        state_->options.now = system_now;
    }
}

// Does not wait for the worker. A notice already in hand is finished, so a sink may still be
// running after this returns, and what it captured must live that long.
Notifier::~Notifier()
{
    const std::lock_guard guard(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
    state_->changed.notify_all();
}

void Notifier::watch(MonitorService& monitor)
{
    // The monitor may outlive the notifier: its listeners hold a weak link.
    const std::weak_ptr<State> link = state_;
    const auto queue = [link](Notice notice) {
        if (const auto state = link.lock()) {
            Notifier::submit_to(state, std::move(notice));
        }
    };
    monitor.add_event_listener([link, queue](const MonitorEvent& event) {
        if (const auto state = link.lock()) {
            // The time is taken here, so a notice that waits in the queue keeps the moment of its
            // event.
            queue(notice_from_event(event, state->options.now()));
        }
    });
    monitor.add_recording_listener([link, queue](const Json& record) {
        if (const auto state = link.lock()) {
            queue(notice_from_recording(record, state->options.now()));
        }
    });
}

void Notifier::add_sink(Sink sink)
{
    const std::lock_guard guard(state_->mutex);
    state_->sinks.push_back(std::move(sink));
}

void Notifier::submit(Notice notice)
{
    submit_to(state_, std::move(notice));
}

void Notifier::submit_to(const std::shared_ptr<State>& state, Notice notice)
{
    const std::lock_guard guard(state->mutex);
    if (state->stopping) {
        return;
    }
    // The notice being handled is no longer in the queue and does not count. The newest notice is
    // the one dropped; those waiting stay.
    if (state->queue.size() >= QUEUE_LIMIT) {
        if (!state->warned_full) {
            state->warned_full = true;
            state->log->warn("Too many notifications are waiting; new ones are dropped until they are sent");
        }
        return;
    }
    state->warned_full = false;
    state->queue.push_back(std::move(notice));
    if (!state->worker_alive) {
        try {
            // Started under the lock: the new worker blocks on the mutex until this function is
            // done, so worker_alive is set before the worker can look at the state or clear the
            // flag.
            std::thread([state] { run_worker(state); }).detach();
            state->worker_alive = true;
        } catch (const std::exception& e) {
            // Nothing would empty the queue without a worker. The flag is still false, so the next
            // notice tries to start a thread again.
            state->queue.clear();
            state->log->warn("No thread could be started for notifications: {}", e.what());
            return;
        }
    }
    state->changed.notify_all();
}

bool Notifier::wait_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(state_->mutex);
    // On a time-out this gives the condition as it stands then, so work finished at the last
    // moment still counts as true.
    return state_->changed.wait_for(guard, timeout, [&] { return state_->queue.empty() && !state_->busy; });
}

}  // namespace orvella
