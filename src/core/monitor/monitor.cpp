/*
 * Keeps one shared state behind the service object and gives callers a thin, locked way into it.
 * The state is held by shared pointer, so detached threads can outlive the service. Calls that
 * switch creators save to the store first and publish a status afterwards; calls that change
 * timing store the new value and then wake the current run. The state lock guards the maps, sets,
 * listeners and the run pointer, while the stop event has a mutex of its own. Stopping only asks
 * threads to end and does not wait for them.
 */
#include "core/monitor/monitor.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/config.hpp"
#include "core/monitor/check_scheduler.hpp"
#include "core/monitor/monitor_state.hpp"
#include "core/platform/thread_name.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/logging.hpp"
#include "core/services/settings.hpp"

namespace orvella {
namespace {

// Fills in a wait function when the caller gave none, so that other code can call it untested. The
// default waits in real time: 5 becomes 5000 ms. A caller may supply a shorter scale.
MonitorOptions with_defaults(MonitorOptions options)
{
    if (!options.wait_length) {
        options.wait_length = [](int seconds) { return std::chrono::milliseconds(std::chrono::seconds(seconds)); };
    }
    return options;
}

// A hand-edited creator without a text id or username cannot be checked;
// it is passed over with one warning per distinct record, and the others
// are checked as usual.
void skip_unreadable(MonitorState& state, const Json& creator)
{
    // The full text is the key, so a record that is edited but still unreadable warns once more.
    // The log line shows at most its first 300 bytes.
    const std::string text = to_json_text(creator);
    bool first = false;
    {
        const StateGuard guard(state.lock);
        first = state.unreadable_creators.insert(text).second;
    }
    if (first) {
        state.log->warn("Skipping a creator without a text id or username in {}: {}", state.creators->path().string(),
                        text.substr(0, 300));
    }
}

// One pass over the monitored creators, on the calling thread and in list order. A requested stop
// ends it early and still counts as success. Exceptions become errors, so none leaves this
// function.
Status poll_pass(const std::shared_ptr<MonitorState>& state)
{
    try {
        auto listed = state->creators->list();
        if (!listed) {
            return listed.error();
        }
        std::vector<Json> monitored;
        for (const Json& creator : listed.value()) {
            if (is_monitoring(creator)) {
                monitored.push_back(creator);
            }
        }
        for (const Json& creator : monitored) {
            if (state->stop_event.is_set()) {
                break;
            }
            const std::string* id = string_field(creator, "id");
            const std::string* username = string_field(creator, "username");
            if (id == nullptr || username == nullptr) {
                skip_unreadable(*state, creator);
                continue;
            }
            // An error here means that no live check can be made at all, so the rest of the pass
            // is given up instead of failing once per creator.
            if (auto checked = check_creator(state, *id, *username); !checked) {
                return checked.error();
            }
        }
        return Ok{};
    } catch (const std::exception& e) {
        return Error{e.what()};
    } catch (...) {
        return Error{"unknown error"};
    }
}

// Hands out a counted copy taken under the lock. The run then stays alive for the caller even if
// start() puts another in its place, and the caller can use it without holding the state lock.
std::shared_ptr<SchedulerRun> current_run(MonitorState& state)
{
    const StateGuard guard(state.lock);
    return state.run;
}

}  // namespace

bool check_soon(MonitorState& state, const std::string& creator_id, std::chrono::milliseconds delay)
{
    const auto run = current_run(state);
    if (!run) {
        return false;
    }
    // A negative delay counts as zero: -500 ms is due now, 2000 ms is due two seconds from now on
    // the scheduler's clock.
    const auto due = state.clock->now() + std::max(delay, std::chrono::milliseconds::zero());
    return request_early_check(*run, creator_id, due);
}

void StopEvent::set()
{
    {
        // The flag changes under the mutex so that a waiter cannot test it, miss the notification
        // and then sleep through its whole timeout.
        const std::lock_guard guard(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void StopEvent::clear()
{
    const std::lock_guard guard(mutex_);
    set_ = false;
}

bool StopEvent::is_set() const
{
    const std::lock_guard guard(mutex_);
    return set_;
}

bool StopEvent::wait_for(std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(mutex_);
    // True means the stop was requested, at once if it already was; false means the full time
    // passed. The predicate keeps a spurious wake-up from ending the wait early.
    return changed_.wait_for(guard, timeout, [this] { return set_; });
}

// The clock is chosen from the stored options, since the parameter has been moved from by then,
// and the pacer takes the chosen clock. Members are initialised in declaration order, so options
// must be declared before clock, and clock before pacer.
MonitorState::MonitorState(std::shared_ptr<CreatorStore> creator_store, std::shared_ptr<RecordingStore> recording_store,
                           std::shared_ptr<SettingsStore> settings_store, MonitorOptions monitor_options)
    : creators(std::move(creator_store)), recordings(std::move(recording_store)), settings(std::move(settings_store)),
      options(with_defaults(std::move(monitor_options))), log(logging::get_logger("monitor")),
      clock(options.clock ? options.clock : steady_scheduler_clock()),
      pacer(clock, config::DEFAULT_MAX_REQUESTS_PER_SECOND)
{
}

// Records the status, then tells the listeners. Callers such as start_creator already hold the
// state lock, so the lock must allow the same thread to take it again, and in those cases the
// listeners run while it is held.
void MonitorState::publish(const std::string& creator_id, std::string_view status)
{
    const std::string text(status);
    std::vector<MonitorService::StatusListener> listeners;
    {
        const StateGuard guard(lock);
        status_map[creator_id] = text;
        // The listeners are called from a copy, so one that registers another cannot disturb the
        // loop. A newly added listener hears from the next status on.
        listeners = status_listeners;
    }
    for (const auto& listener : listeners) {
        try {
            listener(creator_id, text);
        } catch (...) {  // NOLINT(bugprone-empty-catch): a listener's failure is its own
        }
    }
}

Result<std::filesystem::path> MonitorState::recordings_dir() const
{
    // The override is copied out so that the folder is prepared without holding the lock. When one
    // is set it decides alone: if it cannot be prepared, the error is returned and the settings'
    // folder is not tried.
    std::optional<std::filesystem::path> override_dir;
    {
        const StateGuard guard(lock);
        override_dir = recordings_dir_override;
    }
    if (override_dir) {
        if (auto made = config::ensure_dir(*override_dir); !made) {
            return made.error();
        }
        return *override_dir;
    }
    // The settings' folder, resolved afresh so that a saved change applies
    // to the next recording.
    if (!settings) {
        return Error{"no settings to take the recordings folder from"};
    }
    auto dir = settings->get_recordings_dir();
    if (!dir) {
        return dir.error();
    }
    if (auto made = config::ensure_dir(dir.value()); !made) {
        return made.error();
    }
    return dir.value();
}

// Falls back to the default both when there is no settings store and when reading it throws, so
// the constructor always gets an interval.
int MonitorState::read_poll_interval() const
{
    try {
        if (settings) {
            return settings->get_poll_interval_seconds();
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): any failure means the default
    }
    return config::DEFAULT_POLL_INTERVAL_SECONDS;
}

int MonitorState::read_request_ceiling() const
{
    try {
        if (settings) {
            return settings->get_max_requests_per_second();
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): any failure means the default
    }
    return config::DEFAULT_MAX_REQUESTS_PER_SECOND;
}

MonitorService::MonitorService(std::shared_ptr<CreatorStore> creators, std::shared_ptr<RecordingStore> recordings,
                               std::shared_ptr<SettingsStore> settings, std::optional<int> poll_interval,
                               std::optional<std::filesystem::path> recordings_dir, MonitorOptions options)
    : state_(std::make_shared<MonitorState>(std::move(creators), std::move(recordings), std::move(settings),
                                            std::move(options)))
{
    // A given interval is raised to at least one second, so 0 and -5 both become 1. Without one,
    // the settings or their default decide.
    state_->poll_interval = poll_interval ? std::max(1, *poll_interval) : state_->read_poll_interval();
    state_->request_ceiling = state_->read_request_ceiling();
    // The pacer was built with the default rate, because the settings can only be read through the
    // finished state. This sets the real one before any check is made.
    state_->pacer.set_rate(state_->request_ceiling);
    state_->recordings_dir_override = std::move(recordings_dir);
    // Creators switched on or added are checked at once, not at their turn.
    state_->creators->add_listener([weak = std::weak_ptr<MonitorState>(state_)] {
        if (const auto state = weak.lock()) {
            if (const auto run = current_run(*state)) {
                note_creators_changed(*run);
            }
        }
    });
}

MonitorService::~MonitorService()
{
    // Detached threads keep the state; they only need to learn that no new
    // work should begin.
    const StateGuard guard(state_->lock);
    // The guard ends with the destructor's body, before the member pointer lets go of the state,
    // so the lock it releases still exists.
    state_->stop_event.set();
    state_->pacer.interrupt();
    if (state_->run) {
        stop_scheduler(*state_->run);
    }
}

Result<std::filesystem::path> MonitorService::recordings_dir() const
{
    return state_->recordings_dir();
}

void MonitorService::set_recordings_dir_override(std::optional<std::filesystem::path> dir)
{
    const StateGuard guard(state_->lock);
    state_->recordings_dir_override = std::move(dir);
}

void MonitorService::add_status_listener(StatusListener listener)
{
    const StateGuard guard(state_->lock);
    state_->status_listeners.push_back(std::move(listener));
}

void MonitorService::add_recording_listener(RecordingListener listener)
{
    const StateGuard guard(state_->lock);
    state_->recording_listeners.push_back(std::move(listener));
}

Result<std::vector<CreatorStatus>> MonitorService::get_all_statuses() const
{
    const StateGuard guard(state_->lock);
    auto listed = state_->creators->list();
    if (!listed) {
        return listed.error();
    }
    // A published status wins over the fallback below. A creator with no entry yet is shown as
    // recording if it is in the recording set, else by its monitoring flag. Records without a text
    // id are left out.
    std::vector<CreatorStatus> statuses;
    for (const Json& creator : listed.value()) {
        const std::string* id = string_field(creator, "id");
        if (id == nullptr) {
            continue;
        }
        std::string_view fallback = STATUS_IDLE;
        if (state_->recording_set.contains(*id)) {
            fallback = STATUS_RECORDING;
        } else if (is_monitoring(creator)) {
            fallback = STATUS_MONITORING;
        }
        const auto entry = state_->status_map.find(*id);
        statuses.push_back(
            CreatorStatus{*id, entry != state_->status_map.end() ? entry->second : std::string(fallback)});
    }
    return statuses;
}

void MonitorService::start()
{
    {
        const StateGuard guard(state_->lock);
        // The flag decides, not the stop request: stop() leaves it as it is, so a start while it
        // is still true changes nothing, and the stop event stays set.
        if (state_->worker_alive) {
            return;
        }
        // Both must be undone before the threads start, or a run begun after an earlier stop would
        // meet the old stop request at once.
        state_->stop_event.clear();
        state_->pacer.resume();
        auto run = std::make_shared<SchedulerRun>();
        // The run is stored only once its thread has started. After a failure the service still
        // counts as not running, and start() can be called again.
        if (!start_scheduler(state_, run)) {
            return;
        }
        state_->run = std::move(run);
        state_->worker_alive = true;
    }
    state_->log->info("Monitor service started");
}

void MonitorService::stop()
{
    {
        const StateGuard guard(state_->lock);
        // Each of these reaches different waiters: the event wakes timed waits such as those
        // between reconnect checks, the pacer those waiting for a request slot, and the run its
        // own loop and check threads.
        state_->stop_event.set();
        // Checks waiting for their turn give up; none asks for a new one.
        state_->pacer.interrupt();
        if (state_->run) {
            stop_scheduler(*state_->run);
        }
    }
    state_->log->info("Monitor service stop requested");
}

bool MonitorService::is_running() const
{
    const StateGuard guard(state_->lock);
    return state_->worker_alive;
}

Status MonitorService::start_creator(const std::string& creator_id)
{
    // Saved before anything is published, so a failed save leaves the shown status as it was.
    auto saved = state_->creators->set_monitoring(creator_id, true);
    if (!saved) {
        return saved.error();
    }
    // A creator the pass has just found live keeps "Live · Recording".
    const StateGuard guard(state_->lock);
    if (!state_->recording_set.contains(creator_id)) {
        // The resting status is not always the monitoring one: a creator refused for lack of disk
        // space still has a detail entry and is shown as having no room.
        state_->publish(creator_id, resting_status(*state_, creator_id, true));
    }
    return Ok{};
}

Status MonitorService::pause_creator(const std::string& creator_id)
{
    auto saved = state_->creators->set_monitoring(creator_id, false);
    if (!saved) {
        return saved.error();
    }
    const StateGuard guard(state_->lock);
    // Pausing does not end a recording in progress, so its status is left alone.
    if (!state_->recording_set.contains(creator_id)) {
        state_->publish(creator_id, STATUS_IDLE);
    }
    return Ok{};
}

namespace {

// All flags are saved in one call, then the list is read again to publish each creator's status.
// An error from that second read comes after the switch has been saved.
Status switch_all(MonitorState& state, bool monitoring)
{
    if (auto saved = state.creators->set_monitoring_all(monitoring); !saved) {
        return saved.error();
    }
    auto listed = state.creators->list();
    if (!listed) {
        return listed.error();
    }
    for (const Json& creator : listed.value()) {
        const std::string* id = string_field(creator, "id");
        if (id == nullptr) {
            continue;
        }
        // Taken per creator, so other threads can get the lock between two of them. The recording
        // test and the publish share one hold, so no recording can slip in between.
        const StateGuard guard(state.lock);
        if (!state.recording_set.contains(*id)) {
            state.publish(*id, resting_status(state, *id, monitoring));
        }
    }
    return Ok{};
}

}  // namespace

Status MonitorService::start_all()
{
    return switch_all(*state_, true);
}

Status MonitorService::pause_all()
{
    return switch_all(*state_, false);
}

// Corrects published statuses that no longer match the saved flags. Creators being recorded are
// passed over, since their status does not come from the flag.
Status align_statuses_with_store(MonitorState& state)
{
    // The list is read under the lock, as get_all_statuses does, so that a
    // switch made meanwhile in this process publishes after this, not before.
    const StateGuard guard(state.lock);
    auto listed = state.creators->list();
    if (!listed) {
        return listed.error();
    }
    for (const Json& creator : listed.value()) {
        const std::string* id = string_field(creator, "id");
        if (id == nullptr || state.recording_set.contains(*id)) {
            continue;
        }
        // Without an entry the flag decides already (get_all_statuses).
        const std::string_view expected = resting_status(state, *id, is_monitoring(creator));
        const auto entry = state.status_map.find(*id);
        // Only a real difference is published, so listeners are not called for creators whose
        // status already fits.
        if (entry != state.status_map.end() && entry->second != expected) {
            state.publish(*id, expected);
        }
    }
    return Ok{};
}

void MonitorService::set_poll_interval(int seconds)
{
    // Stored before the round restarts, so the new round can find the new value. With no run, it
    // is simply kept.
    state_->poll_interval = std::max(1, seconds);
    if (const auto run = current_run(*state_)) {
        restart_round(*run);
    }
}

int MonitorService::poll_interval() const
{
    return state_->poll_interval;
}

void MonitorService::set_request_ceiling(int requests_per_second)
{
    const int ceiling =
        std::clamp(requests_per_second, config::MIN_REQUESTS_PER_SECOND, config::MAX_REQUESTS_PER_SECOND);
    state_->request_ceiling = ceiling;
    // The pacer gets the limited value before the round restarts, so the new round does not begin
    // at the old rate.
    state_->pacer.set_rate(ceiling);
    if (const auto run = current_run(*state_)) {
        restart_round(*run);
    }
}

bool MonitorService::check_soon(const std::string& creator_id, std::chrono::milliseconds delay)
{
    // The namespace is needed: inside the class the plain name finds this member, which hides the
    // free function.
    return orvella::check_soon(*state_, creator_id, delay);
}

CheckOutlook MonitorService::check_outlook(const std::string& creator_id) const
{
    const auto run = current_run(*state_);
    return run ? outlook_of(*run, creator_id, state_->clock->now()) : CheckOutlook{};
}

Status MonitorService::poll_once()
{
    // After stop() the event is still set, so this returns success without checking anyone until
    // start() clears it.
    return poll_pass(state_);
}

bool MonitorService::is_recording(const std::string& creator_id) const
{
    const StateGuard guard(state_->lock);
    return state_->recording_set.contains(creator_id);
}

int MonitorService::active_recording_count() const
{
    const StateGuard guard(state_->lock);
    // capture_ended takes a creator out of this set before its part has finished saving, so zero
    // does not mean that all files are done.
    return static_cast<int>(state_->recording_set.size());
}

bool MonitorService::stop_recording(const std::string& creator_id)
{
    return stop_recording_job(*state_, creator_id);
}

int MonitorService::stop_all_recordings(CreatorAfterStop after)
{
    return stop_all_recording_jobs(*state_, after);
}

bool MonitorService::wait_until_recordings_done(double timeout_seconds)
{
    // NaN and infinity become 0, and negative times are raised to 0. The upper limit of ten
    // million seconds keeps the conversion to whole milliseconds in range; 2.5 becomes 2500.
    const double seconds = std::isfinite(timeout_seconds) ? std::clamp(timeout_seconds, 0.0, 1.0e7) : 0.0;
    return wait_for_recording_jobs(*state_, std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0)));
}

std::optional<std::string> MonitorService::status_detail(const std::string& creator_id) const
{
    const StateGuard guard(state_->lock);
    const auto it = state_->status_details.find(creator_id);
    // The text is copied while the lock is held, since room_for_recording may replace the entry
    // and end_refusal may erase it from another thread.
    return it == state_->status_details.end() ? std::nullopt : std::optional<std::string>(it->second);
}

int MonitorService::blocked_check_count(const std::string& creator_id) const
{
    const StateGuard guard(state_->lock);
    const auto it = state_->blocked_checks.find(creator_id);
    return it == state_->blocked_checks.end() ? 0 : it->second;
}

}  // namespace orvella
