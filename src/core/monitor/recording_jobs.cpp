// Recording jobs of MonitorService: reservation, the job thread, and the
// operations that stop, count and wait for jobs.

#include <ctime>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/config.hpp"
#include "core/capture/recorder.hpp"
#include "core/monitor/monitor_state.hpp"
#include "core/platform/thread_name.hpp"
#include "core/platform/uuid.hpp"
#include "core/services/capture_journal.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/html_unescape.hpp"
#include "core/services/recording_store.hpp"

namespace orvella {
namespace {

constexpr std::chrono::milliseconds WAIT_STEP{200};

// The library entry, keys in the order the library shows them; the live and
// part come after the keys every recording has always had.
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
    record["live_id"] = job.live_id;
    record["part"] = job.part;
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

// Clean-up after the reservation, whatever happened. A job handed over at
// the end of its capture has left the recording set already, and the
// creator may be recording its next part by now: it is only counted out.
void finish_job(MonitorState& state, const JobRecord& job, bool handed_over)
{
    {
        // Reading the flag and publishing under one hold keeps a concurrent
        // pause or stop from being overtaken by a stale final status.
        const StateGuard guard(state.lock);
        if (handed_over) {
            if (const auto it = state.finishing.find(job.creator_id);
                it != state.finishing.end() && --it->second <= 0) {
                state.finishing.erase(it);
            }
        } else {
            state.recording_set.erase(job.creator_id);
            state.recording_accounts.erase(recorded_account(job.username));
            state.active_recorders.erase(job.creator_id);
            state.pending_stops.erase(job.creator_id);
            if (auto it = state.lives.find(job.creator_id);
                it != state.lives.end() && it->second.capturing && it->second.live_id == job.live_id) {
                it->second.capturing = false;
                it->second.ended = std::chrono::steady_clock::now();
            }
            publish_resting_status(state, job.creator_id);
        }
    }
    state.log->info("Stream finished for {}", job.username);
}

// While a capture is written, recovery leaves it alone, and the journal
// knows whose it is in case the application does not live to save it.
void note_capture(MonitorState& state, const JobRecord& job, const std::filesystem::path& capture)
{
    {
        const StateGuard guard(state.lock);
        state.owned_captures.insert(capture.string());
    }
    if (!state.options.journal) {
        return;
    }
    const Json entry{{"capture", capture.string()},
                     {"creator_id", job.creator_id},
                     {"username", job.display_username.empty() ? job.username : job.display_username},
                     {"title", job.stream_title},
                     {"live_id", job.live_id},
                     {"part", job.part},
                     {"started_at", static_cast<std::int64_t>(std::time(nullptr))}};
    if (auto noted = state.options.journal->note(entry); !noted) {
        state.log->warn("Could not note the capture of {} in {}: {}", job.username,
                        state.options.journal->path().string(), noted.error().message);
    }
}

void forget_capture(MonitorState& state, const std::filesystem::path& capture)
{
    {
        const StateGuard guard(state.lock);
        state.owned_captures.erase(capture.string());
    }
    if (state.options.journal) {
        (void)state.options.journal->forget(capture);  // a stale entry only names a file that is gone
    }
}

struct JobOutcome {
    CaptureEnd::Reason reason = CaptureEnd::Reason::Ended;
    bool handed_over = false;
};

JobOutcome run_job(const std::shared_ptr<MonitorState>& state, const JobRecord& job)
{
    JobOutcome outcome;
    std::optional<std::filesystem::path> output_path;
    std::optional<std::filesystem::path> capture;
    std::optional<RecorderResult> result;
    const std::string nothing_captured = "nothing was captured";
    std::string failure = nothing_captured;
    try {
        auto dir = state->recordings_dir();
        auto free_path = dir ? free_recording_path(dir.value(), job.username, local_timestamp())
                             : Result<std::filesystem::path>(dir.error());
        if (!free_path) {
            state->log->error("Error recording stream: {}", free_path.error().message);
            failure = free_path.error().message;
        } else {
            output_path = free_path.value();
            if (const auto paths = recording_paths(*output_path)) {
                capture = paths->capture;
                note_capture(*state, job, *capture);
            }
            const std::shared_ptr<StreamRecorder> recorder =
                state->options.make_recorder ? state->options.make_recorder(job.stream_url, *output_path) : nullptr;
            if (!recorder) {
                state->log->error("Error recording stream: {}", "no recorder available");
                failure = "no recorder available";
            } else {
                bool stop_pending = false;
                {
                    const StateGuard guard(state->lock);
                    state->active_recorders[job.creator_id] = recorder;
                    stop_pending = state->pending_stops.contains(job.creator_id);
                }
                if (stop_pending) {
                    recorder->stop();
                }
                result = recorder->run([&](const CaptureEnd& end) {
                    outcome.reason = end.reason;
                    outcome.handed_over = capture_ended(state, job, end);
                });
            }
        }
    } catch (const std::exception& e) {
        state->log->error("Error recording stream: {}", e.what());
        failure = e.what();
        result.reset();
    }
    if (output_path) {
        release_name_claim(*output_path);
    }
    if (result) {
        state->log->info("Recorded TikTok stream for {} at {}", job.username, result->file_path);
        if (auto saved = save_recording(*state, make_recording_record(job, *result), job.username); !saved) {
            state->tell(failure_event(job, "it could not be added to the library: " + saved.error().message));
        }
    } else {
        discard_recording(*state, job, output_path);
        // A later part that found nothing is the end of a live whose page
        // still said live: not a failure to tell the user of.
        if (job.part == 1 || failure != nothing_captured) {
            state->tell(failure_event(job, failure));
        }
    }
    if (capture) {
        forget_capture(*state, *capture);
    }
    return outcome;
}

void job_thread(const std::shared_ptr<MonitorState>& state, const JobRecord& job)
{
    JobOutcome outcome;
    try {
        platform::set_current_thread_name("record-tiktok-" + job.username);
        outcome = run_job(state, job);
    } catch (const std::exception& e) {
        state->log->error("Recording job for {} failed: {}", job.username, e.what());
    } catch (...) {
        state->log->error("Recording job for {} failed", job.username);
    }
    try {
        finish_job(*state, job, outcome.handed_over);
        part_done(state, job, outcome.reason);
    } catch (const std::exception& e) {
        state->log->error("Clean-up of the recording job for {} failed: {}", job.username, e.what());
    } catch (...) {
        state->log->error("Clean-up of the recording job for {} failed", job.username);
    }
}

}  // namespace

Status save_recording(MonitorState& state, const Json& record, const std::string& username)
{
    Json added;
    try {
        auto saved = state.recordings->add(record);
        if (!saved) {
            state.log->error("Could not add the recording of {} to the library: {}", username, saved.error().message);
            return saved.error();
        }
        added = std::move(saved.value());
    } catch (const std::exception& e) {
        state.log->error("Could not add the recording of {} to the library: {}", username, e.what());
        return Error{e.what()};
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
    return Ok{};
}

void publish_resting_status(MonitorState& state, const std::string& creator_id, bool unless_shown)
{
    bool monitoring = false;
    auto creator = state.creators->get(creator_id);
    if (!creator) {
        state.log->warn("Could not read creator {}: {}", creator_id, creator.error().message);
    } else if (creator.value()) {
        monitoring = is_monitoring(*creator.value());
    }
    const std::string_view status = resting_status(state, creator_id, monitoring);
    const auto shown = state.status_map.find(creator_id);
    if (unless_shown && shown != state.status_map.end() && shown->second == status) {
        return;
    }
    state.publish(creator_id, status);
}

void start_recording_job(const std::shared_ptr<MonitorState>& state, const Json& creator, const std::string& username,
                         const std::string& stream_url, const std::optional<std::string>& title)
{
    const std::string creator_id = text_field(creator, "id");
    if (creator_id.empty()) {
        return;
    }
    if (!room_for_recording(*state, creator_id, username)) {
        return;
    }
    // After a restart the live may go on from a part in the library; only
    // read it when no part of ours is recent enough.
    std::optional<Json> from_library;
    bool session_recent = false;
    {
        const StateGuard guard(state->lock);
        const auto it = state->lives.find(creator_id);
        session_recent = it != state->lives.end() &&
                         (it->second.capturing || std::chrono::steady_clock::now() - it->second.ended <=
                                                      std::chrono::steady_clock::duration(RECONNECT_WINDOW));
    }
    if (!session_recent) {
        from_library = recent_part_in_library(*state, creator_id);
    }

    JobRecord job{
        .stream_url = stream_url,
        .stream_title = title && !title->empty() ? *title : std::string("Untitled"),
        .platform = std::string(config::PLATFORM),
        .creator_id = creator_id,
        .username = username,
        .display_username = text_field(creator, "username"),
        .live_id = {},
        .part = 1,
    };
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
        assign_part(*state, job, from_library);
        // Still under the lock, so a Stop pressed at once publishes after it.
        state->publish(creator_id, STATUS_RECORDING);
    }

    if (job.part == 1) {
        // Told before the thread runs, so that a job failing at once is
        // never heard of before its start. A later part is the same live.
        state->tell(MonitorEvent{.kind = MonitorEventKind::recording_started,
                                 .creator_id = creator_id,
                                 .username = job.display_username.empty() ? job.username : job.display_username,
                                 .title = html_unescape(job.stream_title)});
    }
    try {
        std::thread([state, job] { job_thread(state, job); }).detach();
    } catch (const std::exception& e) {
        // The reservation must not outlive a job that never started.
        state->log->error("Could not start the recording thread for {}: {}", username, e.what());
        finish_job(*state, job, false);
    }
}

namespace {

// A creator being stopped, and its recorder when one runs already.
struct Stopping {
    bool had_job = false;
    std::shared_ptr<StreamRecorder> recorder;
};

// Everything of a stop but the recorder's own: the flag, the status, and a
// stop kept for a job whose recorder does not exist yet.
Stopping begin_stop(MonitorState& state, const std::string& creator_id, CreatorAfterStop after)
{
    Stopping stopping;
    {
        const StateGuard guard(state.lock);
        if (!state.recording_set.contains(creator_id)) {
            return stopping;
        }
        stopping.had_job = true;
        const auto it = state.active_recorders.find(creator_id);
        if (it != state.active_recorders.end()) {
            stopping.recorder = it->second;
        } else {
            state.pending_stops.insert(creator_id);
        }
    }
    if (after == CreatorAfterStop::paused) {
        // A flag that cannot be saved must not keep the recording from stopping.
        if (auto saved = state.creators->set_monitoring(creator_id, false); !saved) {
            state.log->warn("Could not switch monitoring off for {}: {}", creator_id, saved.error().message);
        }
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
    return stopping;
}

// Blocks while the encoder ends (about 15 s at most).
void stop_recorder(MonitorState& state, const std::string& creator_id, const std::shared_ptr<StreamRecorder>& recorder)
{
    try {
        recorder->stop();
    } catch (const std::exception& e) {
        state.log->warn("Could not stop the recording of {}: {}", creator_id, e.what());
    } catch (...) {
        state.log->warn("Could not stop the recording of {}", creator_id);
    }
}

}  // namespace

bool stop_recording_job(MonitorState& state, const std::string& creator_id)
{
    const Stopping stopping = begin_stop(state, creator_id, CreatorAfterStop::paused);
    if (stopping.recorder) {
        stop_recorder(state, creator_id, stopping.recorder);
    }
    return stopping.had_job;
}

int stop_all_recording_jobs(MonitorState& state, CreatorAfterStop after)
{
    std::vector<std::string> ids;
    {
        const StateGuard guard(state.lock);
        ids.assign(state.recording_set.begin(), state.recording_set.end());
    }
    int stopped = 0;
    std::vector<std::pair<std::string, std::shared_ptr<StreamRecorder>>> recorders;
    for (const auto& id : ids) {
        Stopping stopping = begin_stop(state, id, after);
        stopped += stopping.had_job ? 1 : 0;
        if (stopping.recorder) {
            recorders.emplace_back(id, std::move(stopping.recorder));
        }
    }
    // Side by side: an encoder that ignores the request to end holds its stop
    // for seconds, and one after another those would add up past the quit's
    // bound.
    std::vector<std::thread> stoppers;
    stoppers.reserve(recorders.size());
    for (const auto& one : recorders) {
        try {
            stoppers.emplace_back([&state, &one] { stop_recorder(state, one.first, one.second); });
        } catch (const std::exception&) {
            stop_recorder(state, one.first, one.second);  // no thread to spare: here, then
        }
    }
    for (auto& stopper : stoppers) {
        stopper.join();
    }
    if (stopped > 0) {
        state.log->info("Force-stopped {} active recording(s)", stopped);
    }
    return stopped;
}

bool wait_for_recording_jobs(MonitorState& state, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    // Parts still being saved after their capture ended count as well.
    const auto all_done = [&state] {
        return state.recording_set.empty() && state.active_recorders.empty() && state.finishing.empty();
    };
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        {
            const StateGuard guard(state.lock);
            if (all_done()) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(WAIT_STEP, deadline - now));
    }
    std::size_t left = 0;
    {
        const StateGuard guard(state.lock);
        left = state.recording_set.size();
        for (const auto& [id, count] : state.finishing) {
            left += static_cast<std::size_t>(count);
        }
    }
    if (left > 0) {
        state.log->warn("Timed out waiting for {} recording(s) to finish", left);
    }
    return left == 0;
}

}  // namespace orvella
