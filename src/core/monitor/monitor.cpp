#include "core/monitor/monitor.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/config.hpp"
#include "core/monitor/monitor_state.hpp"
#include "core/platform/thread_name.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/logging.hpp"
#include "core/services/settings.hpp"

namespace orvella {
namespace {

MonitorOptions with_defaults(MonitorOptions options)
{
    if (!options.wait_length) {
        options.wait_length = [](int seconds) { return std::chrono::milliseconds(std::chrono::seconds(seconds)); };
    }
    return options;
}

void note_check(MonitorState& state, const std::string& creator_id, const std::string& username, bool blocked)
{
    int count = 0;
    {
        const StateGuard guard(state.lock);
        if (blocked) {
            count = ++state.blocked_checks[creator_id];
        } else {
            state.blocked_checks.erase(creator_id);
        }
    }
    if (count == BLOCKED_CHECKS_WARNING) {
        state.log->warn(
            "Live checks for {} have been blocked by the site's firewall {} times in a row; a live stream may go "
            "unrecorded",
            username, count);
        state.tell(MonitorEvent{.kind = MonitorEventKind::checks_blocked,
                                .creator_id = creator_id,
                                .username = username,
                                .blocked_checks = count});
    }
}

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
                return Error{"a creator record has no id or username"};
            }
            {
                const StateGuard guard(state->lock);
                if (state->recording_set.contains(*id) ||
                    state->recording_accounts.contains(recorded_account(*username))) {
                    continue;
                }
            }
            const std::unique_ptr<LiveCheck> check =
                state->options.make_live_check ? state->options.make_live_check() : nullptr;
            if (!check) {
                return Error{"no live check available"};
            }
            const LiveCheckResult found = check->check(*username);
            note_check(*state, *id, *username, found.blocked);
            // Live without a stream URL: nothing to record in this pass.
            if (!found.live || !found.stream_url || found.stream_url->empty()) {
                continue;
            }
            start_recording_job(state, creator, *username, *found.stream_url, found.title);
        }
        return Ok{};
    } catch (const std::exception& e) {
        return Error{e.what()};
    } catch (...) {
        return Error{"unknown error"};
    }
}

void run_loop(const std::shared_ptr<MonitorState>& state)
{
    platform::set_current_thread_name("monitor-loop");
    try {
        while (!state->stop_event.is_set()) {
            const Status pass = poll_pass(state);
            if (!pass) {
                state->log->info("Error in monitor loop: {}", pass.error().message);
            }
            const int interval = state->read_poll_interval();
            state->poll_interval = interval;
            state->log->info("Sleeping for {} seconds...", interval);
            if (state->stop_event.wait_for(state->options.wait_length(interval))) {
                break;
            }
            state->log->info("Waking up...");
        }
    } catch (const std::exception& e) {
        state->log->error("Monitor loop ended by an error: {}", e.what());
    } catch (...) {
        state->log->error("Monitor loop ended by an unknown error");
    }
    const StateGuard guard(state->lock);
    state->worker_alive = false;
}

}  // namespace

void StopEvent::set()
{
    {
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
    return changed_.wait_for(guard, timeout, [this] { return set_; });
}

MonitorState::MonitorState(std::shared_ptr<CreatorStore> creator_store, std::shared_ptr<RecordingStore> recording_store,
                           std::shared_ptr<SettingsStore> settings_store, MonitorOptions monitor_options)
    : creators(std::move(creator_store)), recordings(std::move(recording_store)), settings(std::move(settings_store)),
      options(with_defaults(std::move(monitor_options))), log(logging::get_logger("monitor"))
{
}

void MonitorState::publish(const std::string& creator_id, std::string_view status)
{
    const std::string text(status);
    std::vector<MonitorService::StatusListener> listeners;
    {
        const StateGuard guard(lock);
        status_map[creator_id] = text;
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

MonitorService::MonitorService(std::shared_ptr<CreatorStore> creators, std::shared_ptr<RecordingStore> recordings,
                               std::shared_ptr<SettingsStore> settings, std::optional<int> poll_interval,
                               std::optional<std::filesystem::path> recordings_dir, MonitorOptions options)
    : state_(std::make_shared<MonitorState>(std::move(creators), std::move(recordings), std::move(settings),
                                            std::move(options)))
{
    state_->poll_interval = poll_interval ? std::max(1, *poll_interval) : state_->read_poll_interval();
    state_->recordings_dir_override = std::move(recordings_dir);
}

MonitorService::~MonitorService()
{
    // Detached threads keep the state; they only need to learn that no new
    // work should begin.
    const StateGuard guard(state_->lock);
    state_->stop_event.set();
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
        if (state_->worker_alive) {
            return;
        }
        state_->stop_event.clear();
        state_->worker_alive = true;
        try {
            std::thread([state = state_] { run_loop(state); }).detach();
        } catch (const std::system_error& e) {
            state_->worker_alive = false;
            state_->log->error("Could not start the monitor loop: {}", e.what());
            return;
        }
    }
    state_->log->info("Monitor service started");
}

void MonitorService::stop()
{
    {
        const StateGuard guard(state_->lock);
        state_->stop_event.set();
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
    auto saved = state_->creators->set_monitoring(creator_id, true);
    if (!saved) {
        return saved.error();
    }
    // A creator the pass has just found live keeps "Live · Recording".
    const StateGuard guard(state_->lock);
    if (!state_->recording_set.contains(creator_id)) {
        state_->publish(creator_id, STATUS_MONITORING);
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
    if (!state_->recording_set.contains(creator_id)) {
        state_->publish(creator_id, STATUS_IDLE);
    }
    return Ok{};
}

namespace {

Status switch_all(MonitorState& state, bool monitoring)
{
    if (auto saved = state.creators->set_monitoring_all(monitoring); !saved) {
        return saved.error();
    }
    auto listed = state.creators->list();
    if (!listed) {
        return listed.error();
    }
    const std::string_view status = monitoring ? STATUS_MONITORING : STATUS_IDLE;
    for (const Json& creator : listed.value()) {
        const std::string* id = string_field(creator, "id");
        if (id == nullptr) {
            continue;
        }
        const StateGuard guard(state.lock);
        if (!state.recording_set.contains(*id)) {
            state.publish(*id, status);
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

void MonitorService::set_poll_interval(int seconds)
{
    state_->poll_interval = std::max(1, seconds);
}

int MonitorService::poll_interval() const
{
    return state_->poll_interval;
}

Status MonitorService::poll_once()
{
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
    return static_cast<int>(state_->recording_set.size());
}

bool MonitorService::stop_recording(const std::string& creator_id)
{
    return stop_recording_job(*state_, creator_id);
}

int MonitorService::stop_all_recordings()
{
    return stop_all_recording_jobs(*state_);
}

bool MonitorService::wait_until_recordings_done(double timeout_seconds)
{
    const double seconds = std::isfinite(timeout_seconds) ? std::clamp(timeout_seconds, 0.0, 1.0e7) : 0.0;
    return wait_for_recording_jobs(*state_, std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0)));
}

int MonitorService::blocked_check_count(const std::string& creator_id) const
{
    const StateGuard guard(state_->lock);
    const auto it = state_->blocked_checks.find(creator_id);
    return it == state_->blocked_checks.end() ? 0 : it->second;
}

}  // namespace orvella
