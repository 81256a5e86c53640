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
#include "core/monitor/monitor_control.hpp"
#include "core/monitor/monitor_events.hpp"
#include "core/monitor/monitor_ports.hpp"
#include "core/monitor/scheduler_clock.hpp"
#include "core/services/json_store.hpp"

namespace orvella {

class CaptureJournal;
class CreatorStore;
class RecordingStore;
class SettingsStore;
struct MonitorState;

// The whole status vocabulary; screens compare against these exact texts.
inline constexpr std::string_view STATUS_IDLE = "Idle";
inline constexpr std::string_view STATUS_MONITORING = "Monitoring";
inline constexpr std::string_view STATUS_RECORDING = "Live \xC2\xB7 Recording";  // U+00B7 middle dot
inline constexpr std::string_view STATUS_STOPPING = "Stopping\xE2\x80\xA6";      // U+2026 ellipsis
// A monitored creator whose live was not recorded for want of disk space, until
// there is room again; status_detail says how much is free.
inline constexpr std::string_view STATUS_NO_ROOM = "No room to record";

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
    // How long a round of checks really lasts for an interval of N seconds;
    // default N seconds. Tests shrink it to keep runs short.
    std::function<std::chrono::milliseconds(int interval_seconds)> wait_length{};
    // The captures being written, so that one a crash cut off can be saved
    // with its creator, title and live at the next start. Optional.
    std::shared_ptr<CaptureJournal> journal{};
    // The scheduler's time source and waits; default the steady clock.
    std::shared_ptr<const SchedulerClock> clock{};
    // Live checks that may run at once; 0: at least MIN_CHECKS_AT_ONCE, and
    // one for every two requests a second of the ceiling.
    int checks_at_once = 0;
};

inline constexpr int MIN_CHECKS_AT_ONCE = 4;

// What the schedule holds for one creator, for its row on the Creators screen.
struct CheckOutlook {
    // The time left until its next check should start (zero or less: it is
    // due); absent when the loop does not watch it (not monitored, or the
    // loop is not running).
    std::optional<std::chrono::steady_clock::duration> next_check_in;
    // A check of it runs now.
    bool checking = false;
    // Its checks refused by the site or failed, in a row up to the last one.
    int troubled_checks = 0;
};

// Watches the monitored creators on a background loop, starts a recording job
// per live stream, and publishes one status text per creator.
//
// The loop is a check scheduler. Every monitored creator is checked once per
// round; a round lasts the live-check interval, and its checks are spread
// evenly over it with a little jitter, not fired in one burst. Up to
// `checks_at_once` checks run together, so slow answers do not make the round
// late, and every request to the video site takes a turn at the request
// pacer: the settings' ceiling on requests per second is never exceeded.
// When the ceiling cannot fit every creator into the interval, the round is
// stretched to what it allows (logged once). A creator switched on (Start,
// Start all, added, also by another process that changes creators.json) is
// checked within a few seconds. A creator whose checks the site refuses or
// that fail backs off (see CheckSchedule); when most checks of a round are
// refused, the whole loop halves its rate and recovers one step per round.
// "Sleeping for N seconds..." starts each round (N: its length in seconds)
// and "Waking up..." ends it.
//
// Threads: the loop runs on "monitor-loop", the checks on "monitor-check"
// threads, each job on "record-tiktok-{username}" (Linux keeps the first 15
// bytes of a thread name, so a job thread shows as "record-tiktok-" plus the
// username's first character; the full name is in every log line of the
// job). All are detached and share the service's state, which lives until
// the last of them ends, so the service object may be destroyed while they
// still run.
//
// Listeners run on the publishing thread (loop, check, job or caller) and may
// run while the service lock is held: they must not block, only post.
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

    // Starts the loop; does nothing while a loop thread is alive. The first
    // round spreads every monitored creator's first check over the interval.
    void start();
    // Requests the loop's end without waiting for it. From its return no new
    // recording job starts and no new request goes to the site; checks
    // already waiting for an answer end on their own. Running jobs go on.
    void stop();
    // Whether a loop thread is alive (it ends soon after `stop`).
    [[nodiscard]] bool is_running() const;

    // Monitoring switches. A store that cannot be written gives its error and
    // nothing is published.
    Status start_creator(const std::string& creator_id);
    Status pause_creator(const std::string& creator_id);
    Status start_all();
    Status pause_all();

    // Stores max(1, seconds) and starts a new round with it at once: the
    // creators not checked in the round so far come first. The loop reads
    // the settings at the start of every round and overwrites it, so the
    // Settings screen saves the interval there first.
    void set_poll_interval(int seconds);
    [[nodiscard]] int poll_interval() const;
    // Applies a ceiling on requests per second to the video site from the
    // next request on, and starts a new round sized for it. Like the
    // interval, the loop reads the settings' ceiling at the start of every
    // round, so the Settings screen saves it there first.
    void set_request_ceiling(int requests_per_second);

    // Asks for a check of the creator `delay` from now, before its turn in
    // the round; the rate ceiling and the limit of checks at once still
    // apply. Meant for a creator whose recording ended without the user
    // stopping it: call it with 0 and then with a few growing delays. Several
    // requests may wait per creator; those less than a second apart are
    // served by one check. A request is dropped when it falls due while the
    // creator is not monitored or is being recorded; a check of it that is
    // already running does not count, the request waits for its end. False
    // when the loop is not running (nothing is kept).
    bool check_soon(const std::string& creator_id, std::chrono::milliseconds delay = std::chrono::milliseconds::zero());

    // The creator's place in the schedule, for its row's tooltip.
    [[nodiscard]] CheckOutlook check_outlook(const std::string& creator_id) const;

    // Every monitored creator checked now, one after another on the calling
    // thread in list order, within the rate ceiling, as the old pass did: for
    // tests and tools. A record without a text id or username is skipped
    // with one warning; a stop ends it before its next creator.
    Status poll_once();

    // Recording jobs.
    [[nodiscard]] bool is_recording(const std::string& creator_id) const;
    [[nodiscard]] int active_recording_count() const;
    // Stops the creator's job (blocks up to about 15 s while the encoder ends)
    // and switches its monitoring off. False when it has no job.
    bool stop_recording(const std::string& creator_id);
    // Stops every job: each is told at once, and the encoders are ended side
    // by side, so the call blocks about as long as one stop_recording (not
    // one per job). Pauses their creators unless `after` keeps them
    // monitored. Returns how many were stopped.
    int stop_all_recordings(CreatorAfterStop after = CreatorAfterStop::paused);
    // Blocks until no job is left or `timeout_seconds` have passed (negative
    // counts as 0); true when none is left.
    bool wait_until_recordings_done(double timeout_seconds = 30.0);

    // Why the creator is not recorded although it may be live (the disk is
    // too full), or nothing.
    [[nodiscard]] std::optional<std::string> status_detail(const std::string& creator_id) const;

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
