#pragma once

// The state that MonitorService shares with its loop and job threads. Internal
// to the monitor: screens use monitor.hpp.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// The live a creator's parts belong to: a part that starts within
// RECONNECT_WINDOW of the previous part's end continues it.
struct LiveSession {
    std::string live_id;
    std::int64_t last_part = 0;
    bool capturing = false;
    // When the last part's capture ended (steady clock), unless capturing.
    std::chrono::steady_clock::time_point ended{};
    // Counts the reconnect rounds, so that an older round knows it is over.
    std::uint64_t round = 0;
    bool reconnecting = false;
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

    // The live each creator's parts belong to (live_sessions.cpp).
    std::unordered_map<std::string, LiveSession> lives;
    // Jobs whose capture ended by itself and that are still saving, by
    // creator id: no longer recording, but waited for like recordings.
    std::unordered_map<std::string, int> finishing;
    // The capture files of the jobs running now, which recovery leaves alone.
    std::unordered_set<std::string> owned_captures;
    // Why a creator found live is not being recorded (low disk space), shown
    // with its status; by creator id.
    std::unordered_map<std::string, std::string> status_details;
    // Hand-edited creator records that cannot be checked, warned about once.
    std::unordered_set<std::string> unreadable_creators;
    std::vector<MonitorService::EventListener> event_listeners;

    // Calls every event listener with `event` on this thread; call it without
    // the lock held. A listener's exception is swallowed.
    void tell(const MonitorEvent& event);
};

using StateGuard = std::lock_guard<std::recursive_mutex>;

// Asks the running loop for a check of the creator `delay` from now, within
// the request ceiling (MonitorService::check_soon). False when no loop runs.
bool check_soon(MonitorState& state, const std::string& creator_id, std::chrono::milliseconds delay);

// After another process changed creators.json (a command paused a creator,
// say): every creator not being recorded whose last status disagrees with
// its monitoring flag gets "Monitoring" or "Idle" published. Takes the lock.
Status align_statuses_with_store(MonitorState& state);

// Recording jobs (recording_jobs.cpp).

// What a job records: handed from its start to its thread.
struct JobRecord {
    std::string stream_url{};
    std::string stream_title{};
    std::string platform{};
    std::string creator_id{};
    std::string username{};
    std::string display_username{};
    // The live this recording is a part of, and which part (live_sessions.cpp).
    std::string live_id{};
    std::int64_t part = 1;
};

// The key of `username` in `recording_accounts`: names differ only in case.
std::string recorded_account(std::string_view username);

// Reserves the creator and starts its job thread; does nothing once the stop
// has been requested or while the creator, or its account under another
// entry, already has a job.
void start_recording_job(const std::shared_ptr<MonitorState>& state, const Json& creator, const std::string& username,
                         const std::string& stream_url, const std::optional<std::string>& title);
bool stop_recording_job(MonitorState& state, const std::string& creator_id);
// Adds the record to the library and tells the recording listeners; the
// store's error when it could not be added (logged already).
Status save_recording(MonitorState& state, const Json& record, const std::string& username);
// The resting status by the creator's flag as stored now; call under the
// service lock. With `unless_shown`, a status already shown is not sent again.
void publish_resting_status(MonitorState& state, const std::string& creator_id, bool unless_shown = false);
int stop_all_recording_jobs(MonitorState& state, CreatorAfterStop after);
bool wait_for_recording_jobs(MonitorState& state, std::chrono::milliseconds timeout);

// Lives and reconnects (live_sessions.cpp).

// A part that starts within this long of the previous part's end belongs to
// the same live; reconnect checks after a drop go on for as long.
inline constexpr std::chrono::seconds RECONNECT_WINDOW{30};
// Seconds before each reconnect check after a drop, one after the other: at
// once, then backing off (at 0, 3, 8, 15 and 27 s). The last one leaves its
// answer time to start a part within RECONNECT_WINDOW.
inline constexpr std::array<int, 5> RECONNECT_DELAYS{0, 3, 5, 7, 12};

// The creator's latest recording that ended within RECONNECT_WINDOW, if the
// library has one: after a restart, what a new part may continue. Reads the
// library; call it without the service lock.
std::optional<Json> recent_part_in_library(MonitorState& state, const std::string& creator_id);
// Gives the job its live and part: the creator's live goes on when its last
// part ended within RECONNECT_WINDOW (or is `from_library`), else a new one
// begins. Call under the service lock when the job is reserved.
void assign_part(MonitorState& state, JobRecord& job, const std::optional<Json>& from_library);
// The job's capture has ended, before its remux. A capture that ended by
// itself (the stream ended, broke or stalled, or the disk filled) stops
// counting as a recording: the creator may be recorded again while this part
// is saved. After a drop that captured something, reconnect checks begin.
// True when the job was handed over so; then `finish_job` only counts it out.
bool capture_ended(const std::shared_ptr<MonitorState>& state, const JobRecord& job, const CaptureEnd& end);
// After the job saved (or gave up) its part: a stopped live is over, and its
// parts are joined when the settings ask for it.
void part_done(const std::shared_ptr<MonitorState>& state, const JobRecord& job, CaptureEnd::Reason reason);

// Disk space (disk_guard.cpp).

// Whether a new recording of the creator may start: the recordings folder
// has at least the settings' floor free. When not, the creator shows
// STATUS_NO_ROOM with the reason as its status detail, and the first refusal
// until there is room again is logged and told (low_disk_space).
bool room_for_recording(MonitorState& state, const std::string& creator_id, const std::string& username);
// After a check of a refused creator that found nothing to record: when
// there is room again its refusal ends and it shows its resting status.
void recheck_room(MonitorState& state, const std::string& creator_id);
// The status of a creator not being recorded: "Idle" when paused, else
// "No room to record" while its refusal lasts, else "Monitoring". Call under
// the service lock.
std::string_view resting_status(const MonitorState& state, const std::string& creator_id, bool monitoring);

// Start-up recovery (capture_recovery.cpp).

// Turns every ".part.ts" in the recordings folder that no job of ours writes
// into a recording of the library, marked "recovered". Captures that another
// program still writes are left alone; one that cannot be remuxed is kept.
// A file that already holds the capture's MP4 name is never touched: the
// capture becomes "…_2.mp4" (claim_free_recording_path) instead.
void recover_captures(const std::shared_ptr<MonitorState>& state);

// Recording names (recording_names.cpp).

// The local time now as "%Y%m%d_%H%M%S".
std::string local_timestamp();

// "tiktok_{username}_{timestamp}.mp4", with characters that cannot stand in a
// file name replaced by "_".
std::string recording_file_name(std::string_view username, std::string_view timestamp);

// The path for a new recording in `folder`: the plain name, or the first of
// "…_2.mp4", "…_3.mp4", … when a recording or capture already holds it (the
// clock went back, or another copy of the program records into the folder).
// The name is claimed by creating its empty ".part.ts" capture file at once.
// Fails when all MAX_NAME_NUMBER names are taken.
inline constexpr int MAX_NAME_NUMBER = 999;
Result<std::filesystem::path> free_recording_path(const std::filesystem::path& folder, std::string_view username,
                                                  std::string_view timestamp);
// The same for any MP4 path: `plain`, or the first of "{stem}_2.mp4", … in
// its folder that neither a recording nor a capture holds, claimed alike.
Result<std::filesystem::path> claim_free_recording_path(const std::filesystem::path& plain);
// Lets go of a claimed name whose capture file nobody wrote to.
void release_name_claim(const std::filesystem::path& target);

}  // namespace orvella
