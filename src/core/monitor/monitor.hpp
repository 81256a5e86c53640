#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/monitor/monitor_events.hpp"
#include "core/monitor/monitor_ports.hpp"
#include "core/services/json_store.hpp"

namespace orvella {

class CreatorStore;
class RecordingStore;
class SettingsStore;
struct MonitorState;

// The whole status vocabulary; screens compare against these exact texts.
inline constexpr std::string_view STATUS_IDLE = "Idle";
inline constexpr std::string_view STATUS_MONITORING = "Monitoring";
inline constexpr std::string_view STATUS_RECORDING = "Live \xC2\xB7 Recording";  // U+00B7 middle dot
inline constexpr std::string_view STATUS_STOPPING = "Stopping\xE2\x80\xA6";      // U+2026 ellipsis

// Consecutive blocked checks after which a creator is reported once.
inline constexpr int BLOCKED_CHECKS_WARNING = 5;

struct CreatorStatus {
    std::string creator_id;
    std::string status;
};

// The monitor's collaborators besides the stores and the settings.
struct MonitorOptions {
    // Required: an empty one makes every pass fail ("no live check available")
    // and every recording fail ("no recorder available").
    LiveCheckFactory make_live_check{};
    RecorderFactory make_recorder{};
    // How long the loop really waits for an interval of N seconds; default N
    // seconds. Tests shrink it to keep runs short.
    std::function<std::chrono::milliseconds(int interval_seconds)> wait_length{};
};

// Watches the monitored creators on a background loop, starts a recording job
// per live stream, and publishes one status text per creator.
//
// Threads: the loop runs on "monitor-loop", each job on
// "record-tiktok-{username}" (Linux keeps the first 15 bytes of a thread name,
// so a job thread shows as "record-tiktok-" plus the username's first
// character; the full name is in every log line of the job). Both are
// detached and share the service's state, which lives until the last of them
// ends, so the service object may be destroyed while they still run.
//
// Listeners run on the publishing thread (loop, job or caller) and may run
// while the service lock is held: they must not block, only post.
class MonitorService final {
public:
    using StatusListener = std::function<void(const std::string& creator_id, const std::string& status)>;
    using RecordingListener = std::function<void(const Json& recording)>;

    // `settings` gives the live-check interval (read after every pass) and
    // the recordings folder. `poll_interval` absent: read from the settings
    // now. `recordings_dir` absent: the settings' recordings folder, looked up
    // at every recording.
    MonitorService(std::shared_ptr<CreatorStore> creators, std::shared_ptr<RecordingStore> recordings,
                   std::shared_ptr<SettingsStore> settings, std::optional<int> poll_interval = std::nullopt,
                   std::optional<std::filesystem::path> recordings_dir = std::nullopt, MonitorOptions options = {});
    // Requests the stop (no job starts from then on); running jobs go on.
    ~MonitorService();
    MonitorService(const MonitorService&) = delete;
    MonitorService& operator=(const MonitorService&) = delete;

    // The folder for new recordings, created if missing: the override when
    // one is set, else the settings' folder. Worked out anew at every call.
    [[nodiscard]] Result<std::filesystem::path> recordings_dir() const;
    // The Settings screen clears the override whenever it saves a folder.
    void set_recordings_dir_override(std::optional<std::filesystem::path> dir);

    // Listeners are appended and never removed; they may be added while the
    // loop publishes.
    void add_status_listener(StatusListener listener);
    void add_recording_listener(RecordingListener listener);

    // Every creator of the store, in list order, with its displayed status.
    [[nodiscard]] Result<std::vector<CreatorStatus>> get_all_statuses() const;

    // Starts the loop; does nothing while a loop thread is alive.
    void start();
    // Requests the loop's end without waiting for it. From its return no new
    // recording job starts; running jobs go on.
    void stop();
    // Whether a loop thread is alive (it ends soon after `stop`).
    [[nodiscard]] bool is_running() const;

    // Monitoring switches. A store that cannot be written gives its error and
    // nothing is published.
    Status start_creator(const std::string& creator_id);
    Status pause_creator(const std::string& creator_id);
    Status start_all();
    Status pause_all();

    // Stores max(1, seconds). The loop reads the settings after every pass
    // and overwrites it, so the Settings screen saves the interval there first.
    void set_poll_interval(int seconds);
    [[nodiscard]] int poll_interval() const;

    // One pass over the monitored creators, as the loop runs it.
    Status poll_once();

    // Recording jobs.
    [[nodiscard]] bool is_recording(const std::string& creator_id) const;
    [[nodiscard]] int active_recording_count() const;
    // Stops the creator's job (blocks up to about 15 s while the encoder ends)
    // and switches its monitoring off. False when it has no job.
    bool stop_recording(const std::string& creator_id);
    // Stops every job, one after another; returns how many were stopped.
    int stop_all_recordings();
    // Blocks until no job is left or `timeout_seconds` have passed (negative
    // counts as 0); true when none is left.
    bool wait_until_recordings_done(double timeout_seconds = 30.0);

    // Live checks of this creator refused by the site's firewall in a row, up
    // to the last check (0 after any check that was not refused, failed ones
    // included).
    [[nodiscard]] int blocked_check_count(const std::string& creator_id) const;

    // Recordings that begin or fail and checks the site keeps refusing, on
    // the publishing thread (loop or job), never under the service lock.
    // Appended and never removed, like the other listeners.
    using EventListener = std::function<void(const MonitorEvent& event)>;
    void add_event_listener(EventListener listener);

private:
    std::shared_ptr<MonitorState> state_;
};

}  // namespace orvella
