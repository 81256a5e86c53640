// Recording jobs of MonitorService: reservation, the job thread, and the
// operations that stop, count and wait for jobs.

#include <ctime>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/config.hpp"
#include "core/base/text.hpp"
#include "core/capture/recorder.hpp"
#include "core/monitor/monitor_state.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/thread_name.hpp"
#include "core/platform/uuid.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/html_unescape.hpp"
#include "core/services/recording_store.hpp"

namespace orvella {
namespace {

constexpr std::chrono::milliseconds WAIT_STEP{200};

// What the poll pass hands to a job.
struct JobRecord {
    std::string stream_url;
    std::string stream_title;
    std::string platform;
    std::string creator_id;
    std::string username;
    std::string display_username;
};

std::string local_timestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return {text, length};
}

// The library entry, keys in the order the library shows them.
Json make_recording_record(const JobRecord& job, const RecorderResult& result)
{
    Json record = Json::object();
    if (auto id = uuid::make_v4(); id) {
        record["id"] = id.value();
    }  // otherwise the store gives it one
    record["creator_id"] = job.creator_id;
    record["platform"] = job.platform;
    record["username"] = job.display_username.empty() ? job.username : job.display_username;
    record["title"] = html_unescape(job.stream_title);
    record["file_path"] = result.file_path;
    record["file_size"] = result.file_size;
    record["duration"] = result.duration;
    record["started_at"] = result.started_at;
    record["ended_at"] = result.ended_at;
    record["status"] = "completed";
    return record;
}

MonitorEvent failure_event(const JobRecord& job, std::string reason)
{
    return MonitorEvent{.kind = MonitorEventKind::recording_failed,
                        .creator_id = job.creator_id,
                        .username = job.display_username.empty() ? job.username : job.display_username,
                        .title = html_unescape(job.stream_title),
                        .detail = std::move(reason)};
}

void save_recording(MonitorState& state, const JobRecord& job, const RecorderResult& result)
{
    state.log->info("Recorded TikTok stream for {} at {}", job.username, result.file_path);
    Json added;
    try {
        auto saved = state.recordings->add(make_recording_record(job, result));
        if (!saved) {
            state.log->error("Could not add the recording of {} to the library: {}", job.username,
                             saved.error().message);
            state.tell(failure_event(job, "it could not be added to the library: " + saved.error().message));
            return;
        }
        added = std::move(saved.value());
    } catch (const std::exception& e) {
        state.log->error("Could not add the recording of {} to the library: {}", job.username, e.what());
        state.tell(failure_event(job, std::string("it could not be added to the library: ") + e.what()));
        return;
    }
    std::vector<MonitorService::RecordingListener> listeners;
    {
        const StateGuard guard(state.lock);
        listeners = state.recording_listeners;
    }
    for (const auto& listener : listeners) {
        try {
            listener(added);
        } catch (...) {  // NOLINT(bugprone-empty-catch): a listener's failure is its own
        }
    }
}

void discard_recording(MonitorState& state, const JobRecord& job, const std::optional<std::filesystem::path>& path)
{
    state.log->info("No recording data for {}", job.username);
    if (!path) {
        return;
    }
    std::error_code error;
    if (!std::filesystem::exists(*path, error)) {
        return;
    }
    if (std::filesystem::remove(*path, error)) {
        state.log->info("Removed leftover recording file {}", path->string());
    } else if (error) {
        state.log->warn("Could not remove recording file {}: {}", path->string(), error.message());
    }
}

// "Monitoring" or "Idle" by the creator's flag as stored now. Called under
// the service lock, so no pause or stop can slip between read and publish.
// With `unless_shown`, a status already published is not sent again.
void publish_resting_status(MonitorState& state, const std::string& creator_id, bool unless_shown = false)
{
    bool monitoring = false;
    auto creator = state.creators->get(creator_id);
    if (!creator) {
        state.log->warn("Could not read creator {}: {}", creator_id, creator.error().message);
    } else if (creator.value()) {
        monitoring = is_monitoring(*creator.value());
    }
    const std::string_view status = monitoring ? STATUS_MONITORING : STATUS_IDLE;
    const auto shown = state.status_map.find(creator_id);
    if (unless_shown && shown != state.status_map.end() && shown->second == status) {
        return;
    }
    state.publish(creator_id, status);
}

// Clean-up after the reservation, whatever happened.
void finish_job(MonitorState& state, const std::string& creator_id, const std::string& username)
{
    {
        // Reading the flag and publishing under one hold keeps a concurrent
        // pause or stop from being overtaken by a stale final status.
        const StateGuard guard(state.lock);
        state.recording_set.erase(creator_id);
        state.recording_accounts.erase(recorded_account(username));
        state.active_recorders.erase(creator_id);
        state.pending_stops.erase(creator_id);
        publish_resting_status(state, creator_id);
    }
    state.log->info("Stream finished for {}", username);
}

// The empty capture file that claimed the name, when no recorder wrote it.
void release_unused_capture(const std::filesystem::path& target)
{
    const auto paths = recording_paths(target);
    std::error_code error;
    if (paths && std::filesystem::is_regular_file(paths->capture, error) &&
        std::filesystem::file_size(paths->capture, error) == 0 && !error) {
        std::filesystem::remove(paths->capture, error);
    }
}

void run_job(MonitorState& state, const JobRecord& job)
{
    std::optional<std::filesystem::path> output_path;
    std::optional<RecorderResult> result;
    std::string failure = "nothing was captured";
    try {
        const std::string timestamp = local_timestamp();
        auto dir = state.recordings_dir();
        if (!dir) {
            state.log->error("Error recording stream: {}", dir.error().message);
            failure = dir.error().message;
        } else {
            output_path = free_recording_path(dir.value(), job.username, timestamp);
            const std::shared_ptr<StreamRecorder> recorder =
                state.options.make_recorder ? state.options.make_recorder(job.stream_url, *output_path) : nullptr;
            if (!recorder) {
                state.log->error("Error recording stream: {}", "no recorder available");
                failure = "no recorder available";
            } else {
                bool stop_pending = false;
                {
                    const StateGuard guard(state.lock);
                    state.active_recorders[job.creator_id] = recorder;
                    stop_pending = state.pending_stops.contains(job.creator_id);
                }
                if (stop_pending) {
                    recorder->stop();
                }
                result = recorder->run();
            }
        }
    } catch (const std::exception& e) {
        state.log->error("Error recording stream: {}", e.what());
        failure = e.what();
        result.reset();
    }
    if (output_path) {
        release_unused_capture(*output_path);
    }
    if (result) {
        save_recording(state, job, *result);
    } else {
        discard_recording(state, job, output_path);
        state.tell(failure_event(job, failure));
    }
}

void job_thread(const std::shared_ptr<MonitorState>& state, const JobRecord& job)
{
    try {
        platform::set_current_thread_name("record-tiktok-" + job.username);
        run_job(*state, job);
    } catch (const std::exception& e) {
        state->log->error("Recording job for {} failed: {}", job.username, e.what());
    } catch (...) {
        state->log->error("Recording job for {} failed", job.username);
    }
    try {
        finish_job(*state, job.creator_id, job.username);
    } catch (const std::exception& e) {
        state->log->error("Clean-up of the recording job for {} failed: {}", job.username, e.what());
    } catch (...) {
        state->log->error("Clean-up of the recording job for {} failed", job.username);
    }
}

}  // namespace

std::string recording_file_name(std::string_view username, std::string_view timestamp)
{
    // A username is only ever a TikTok handle, but it comes from user input:
    // it must not reach outside the recordings folder or break the name.
    std::string safe;
    safe.reserve(username.size());
    for (const char c : username) {
        const auto byte = static_cast<unsigned char>(c);
        const bool forbidden = byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                               c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        safe += forbidden ? '_' : c;
    }
    std::string name = "tiktok_";
    name += safe;
    name += '_';
    name += timestamp;
    name += ".mp4";
    return name;
}

std::filesystem::path free_recording_path(const std::filesystem::path& folder, std::string_view username,
                                          std::string_view timestamp)
{
    std::filesystem::path plain = folder / recording_file_name(username, timestamp);
    for (int number = 1; number < 1000; ++number) {
        std::filesystem::path candidate = plain;
        if (number > 1) {
            candidate = folder / plain.stem();
            candidate += "_" + std::to_string(number) + ".mp4";
        }
        std::error_code error;
        const auto paths = recording_paths(candidate);
        if (!paths || std::filesystem::exists(candidate, error)) {
            continue;
        }
        // Claimed by creating the (empty) capture file in one step, so that
        // another job or program cannot take the same name meanwhile.
        const auto claimed = atomic_file::create_new(paths->capture);
        if (!claimed || claimed.value()) {
            return candidate;  // a folder that cannot be written is the recorder's to report
        }
    }
    return plain;  // a thousand recordings in one second: nothing sane is left
}

std::string recorded_account(std::string_view username)
{
    return text::lower(username);
}

void start_recording_job(const std::shared_ptr<MonitorState>& state, const Json& creator, const std::string& username,
                         const std::string& stream_url, const std::optional<std::string>& title)
{
    const std::string creator_id = text_field(creator, "id");
    if (creator_id.empty()) {
        return;
    }
    {
        const StateGuard guard(state->lock);
        if (state->stop_event.is_set() || state->recording_set.contains(creator_id) ||
            state->recording_accounts.contains(recorded_account(username))) {
            return;
        }
        // The pass checked from its list; a creator paused or removed while
        // its check ran is not recorded. Pausing writes the flag before it
        // takes this lock, so it cannot slip in between.
        const auto stored = state->creators->get(creator_id);
        if (stored && (!stored.value() || !is_monitoring(*stored.value()))) {
            return;
        }
        state->recording_set.insert(creator_id);
        state->recording_accounts.insert(recorded_account(username));
        // Still under the lock, so a Stop pressed at once publishes after it.
        state->publish(creator_id, STATUS_RECORDING);
    }

    try {
        JobRecord job{
            .stream_url = stream_url,
            .stream_title = title && !title->empty() ? *title : std::string("Untitled"),
            .platform = std::string(config::PLATFORM),
            .creator_id = creator_id,
            .username = username,
            .display_username = text_field(creator, "username"),
        };
        MonitorEvent started{.kind = MonitorEventKind::recording_started,
                             .creator_id = creator_id,
                             .username = job.display_username.empty() ? job.username : job.display_username,
                             .title = html_unescape(job.stream_title)};
        // Told before the thread runs, so that a job failing at once is
        // never heard of before its start.
        state->tell(started);
        std::thread([state, job] { job_thread(state, job); }).detach();
    } catch (const std::exception& e) {
        // The reservation must not outlive a job that never started.
        state->log->error("Could not start the recording thread for {}: {}", username, e.what());
        finish_job(*state, creator_id, username);
    }
}

bool stop_recording_job(MonitorState& state, const std::string& creator_id)
{
    std::shared_ptr<StreamRecorder> recorder;
    {
        const StateGuard guard(state.lock);
        if (!state.recording_set.contains(creator_id)) {
            return false;
        }
        const auto it = state.active_recorders.find(creator_id);
        if (it != state.active_recorders.end()) {
            recorder = it->second;
        } else {
            state.pending_stops.insert(creator_id);
        }
    }
    // A flag that cannot be saved must not keep the recording from stopping.
    if (auto saved = state.creators->set_monitoring(creator_id, false); !saved) {
        state.log->warn("Could not switch monitoring off for {}: {}", creator_id, saved.error().message);
    }
    {
        // A job that ended meanwhile may have published "Monitoring" from the
        // flag as it was before the write above; say what holds now.
        const StateGuard guard(state.lock);
        if (state.recording_set.contains(creator_id)) {
            state.publish(creator_id, STATUS_STOPPING);
        } else {
            publish_resting_status(state, creator_id, true);
        }
    }
    if (recorder) {
        try {
            recorder->stop();
        } catch (const std::exception& e) {
            state.log->warn("Could not stop the recording of {}: {}", creator_id, e.what());
        }
    }
    return true;
}

int stop_all_recording_jobs(MonitorState& state)
{
    std::vector<std::string> ids;
    {
        const StateGuard guard(state.lock);
        ids.assign(state.recording_set.begin(), state.recording_set.end());
    }
    int stopped = 0;
    for (const auto& id : ids) {
        if (stop_recording_job(state, id)) {
            ++stopped;
        }
    }
    if (stopped > 0) {
        state.log->info("Force-stopped {} active recording(s)", stopped);
    }
    return stopped;
}

bool wait_for_recording_jobs(MonitorState& state, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        {
            const StateGuard guard(state.lock);
            if (state.recording_set.empty() && state.active_recorders.empty()) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(WAIT_STEP, deadline - now));
    }
    std::size_t left = 0;
    {
        const StateGuard guard(state.lock);
        left = state.recording_set.size();
    }
    if (left > 0) {
        state.log->warn("Timed out waiting for {} recording(s) to finish", left);
    }
    return left == 0;
}

}  // namespace orvella
