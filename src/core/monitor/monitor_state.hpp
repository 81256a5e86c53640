#pragma once

// The state that MonitorService shares with its loop and job threads. Internal
// to the monitor: screens use monitor.hpp.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <spdlog/logger.h>

#include "core/monitor/check_schedule.hpp"
#include "core/monitor/monitor.hpp"
#include "core/monitor/request_pacer.hpp"
#include "core/monitor/scheduler_clock.hpp"
#include "core/services/creator_store.hpp"

namespace orvella {

// A flag that can be waited for with a time-out.
class StopEvent final {
public:
    void set();
    void clear();
    [[nodiscard]] bool is_set() const;
    // True when the flag is set, at once or within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

struct SchedulerRun;

struct MonitorState {
    MonitorState(std::shared_ptr<CreatorStore> creator_store, std::shared_ptr<RecordingStore> recording_store,
                 std::shared_ptr<SettingsStore> settings_store, MonitorOptions options);

    // Writes the status into the map and calls every status listener with it
    // on this thread. A listener's exception is swallowed.
    void publish(const std::string& creator_id, std::string_view status);

    [[nodiscard]] Result<std::filesystem::path> recordings_dir() const;
    // The settings' interval; 60 s when it cannot be read.
    [[nodiscard]] int read_poll_interval() const;
    // The settings' ceiling on requests per second to the video site; the
    // default when it cannot be read.
    [[nodiscard]] int read_request_ceiling() const;

    const std::shared_ptr<CreatorStore> creators;
    const std::shared_ptr<RecordingStore> recordings;
    const std::shared_ptr<SettingsStore> settings;
    const MonitorOptions options;
    const std::shared_ptr<spdlog::logger> log;
    const std::shared_ptr<const SchedulerClock> clock;
    // Every request to the video site takes a turn here, whoever makes it.
    RequestPacer pacer;

    std::atomic<int> poll_interval{0};
    std::atomic<int> request_ceiling{0};
    StopEvent stop_event;

    // Guards everything below. Re-entrant: listeners called under it may call
    // back into the service. It may be held while a store takes its own lock,
    // never the other way round.
    mutable std::recursive_mutex lock;
    std::optional<std::filesystem::path> recordings_dir_override;
    bool worker_alive = false;
    // The scheduler of the running loop; the last one after a stop.
    std::shared_ptr<SchedulerRun> run;
    std::unordered_set<std::string> recording_set;
    // The accounts being recorded (`recorded_account`), whatever entry the
    // job came from: an entry removed while recording and added again, or
    // the same name twice in a hand-edited list, must not capture the
    // stream a second time.
    std::unordered_set<std::string> recording_accounts;
    std::unordered_map<std::string, std::shared_ptr<StreamRecorder>> active_recorders;
    std::unordered_set<std::string> pending_stops;
    std::unordered_map<std::string, std::string> status_map;
    std::vector<MonitorService::StatusListener> status_listeners;
    std::vector<MonitorService::RecordingListener> recording_listeners;
    std::unordered_map<std::string, int> blocked_checks;
    std::vector<MonitorService::EventListener> event_listeners;

    // Calls every event listener with `event` on this thread; call it without
    // the lock held. A listener's exception is swallowed.
    void tell(const MonitorEvent& event);
};

using StateGuard = std::lock_guard<std::recursive_mutex>;

// After another process changed creators.json (a command paused a creator,
// say): every creator not being recorded whose last status disagrees with
// its monitoring flag gets "Monitoring" or "Idle" published. Takes the lock.
Status align_statuses_with_store(MonitorState& state);

// Recording jobs (recording_jobs.cpp).

// The key of `username` in `recording_accounts`: names differ only in case.
std::string recorded_account(std::string_view username);

// Reserves the creator and starts its job thread; does nothing once the stop
// has been requested or while the creator, or its account under another
// entry, already has a job.
void start_recording_job(const std::shared_ptr<MonitorState>& state, const Json& creator, const std::string& username,
                         const std::string& stream_url, const std::optional<std::string>& title);
bool stop_recording_job(MonitorState& state, const std::string& creator_id);
int stop_all_recording_jobs(MonitorState& state);
bool wait_for_recording_jobs(MonitorState& state, std::chrono::milliseconds timeout);

// "tiktok_{username}_{timestamp}.mp4", with characters that cannot stand in a
// file name replaced by "_".
std::string recording_file_name(std::string_view username, std::string_view timestamp);

// The path for a new recording in `folder`: the plain name, or the first of
// "…_2.mp4", "…_3.mp4", … when a recording or capture already holds it (the
// clock went back, or another copy of the program records into the folder).
// The name is claimed by creating its empty ".part.ts" capture file at once.
std::filesystem::path free_recording_path(const std::filesystem::path& folder, std::string_view username,
                                          std::string_view timestamp);

}  // namespace orvella
