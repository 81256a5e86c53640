// Lives of several parts: which live and part a new recording is, what
// happens when a capture ends by itself (the creator is checked again at
// once and a few times more), and when a live is over.

#include <ctime>
#include <exception>
#include <thread>

#include "core/capture/live_join.hpp"
#include "core/monitor/monitor_state.hpp"
#include "core/platform/thread_name.hpp"
#include "core/platform/uuid.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/live_parts.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"

namespace orvella {
namespace {

using Clock = std::chrono::steady_clock;

// How long a live that is over waits for its last parts to be saved before
// they are joined.
constexpr std::chrono::minutes SAVE_WAIT{10};
constexpr std::chrono::milliseconds SAVE_WAIT_STEP{200};

std::string new_live_id(const std::string& creator_id)
{
    if (auto id = uuid::make_v4(); id) {
        return id.value();
    }
    // Without randomness a live is still told apart by its creator and start.
    return creator_id + "-" + std::to_string(std::time(nullptr));
}

bool monitored_now(MonitorState& state, const std::string& creator_id)
{
    auto creator = state.creators->get(creator_id);
    return creator && creator.value() && is_monitoring(*creator.value());
}

void join_when_saved(const std::shared_ptr<MonitorState>& state, const std::string& creator_id,
                     const std::string& live_id, const std::string& username)
{
    if (!state->settings || !state->settings->get_join_parts_automatically()) {
        return;
    }
    const auto deadline = Clock::now() + SAVE_WAIT;
    for (;;) {
        {
            const StateGuard guard(state->lock);
            if (!state->finishing.contains(creator_id)) {
                break;
            }
        }
        if (Clock::now() > deadline || state->stop_event.wait_for(SAVE_WAIT_STEP)) {
            return;
        }
    }
    auto listed = state->recordings->list();
    if (!listed) {
        return;
    }
    std::size_t parts = 0;
    for (const auto& record : listed.value()) {
        parts += live_key(record) == live_id ? 1 : 0;
    }
    if (parts < 2) {
        return;  // a live of one part is whole already
    }
    auto joined = join_live(*state->recordings, live_id);
    if (joined) {
        state->log->info("Joined the {} parts of the live of {} into {}", parts, username,
                         text_field(joined.value(), "file_path"));
    } else {
        state->log->warn("Could not join the parts of the live of {}: {}", username, joined.error().message);
    }
}

// The live is over once no part is being captured and no reconnect round
// runs; whoever sees that first ends it, so its parts are joined once.
void end_live_if_over(const std::shared_ptr<MonitorState>& state, const JobRecord& job, bool join)
{
    {
        const StateGuard guard(state->lock);
        const auto it = state->lives.find(job.creator_id);
        if (it == state->lives.end() || it->second.live_id != job.live_id || it->second.capturing ||
            it->second.reconnecting) {
            return;
        }
        state->lives.erase(it);
    }
    // Nothing new is joined while the application is on its way out.
    if (join && !state->stop_event.is_set()) {
        join_when_saved(state, job.creator_id, job.live_id, job.username);
    }
}

// The checks after a drop: at once, then backing off, until the window has
// passed. They go through the scheduler, so the site's request ceiling holds
// for them too. A newer round (the next part dropped too) makes this one stop.
void reconnect_round(const std::shared_ptr<MonitorState>& state, const JobRecord& job, std::uint64_t round)
{
    platform::set_current_thread_name("reconnect-" + job.username);
    int asked_at = 0;
    for (const int delay : RECONNECT_DELAYS) {
        if (delay > 0 && state->stop_event.wait_for(state->options.wait_length(delay))) {
            break;
        }
        asked_at += delay;
        {
            const StateGuard guard(state->lock);
            const auto it = state->lives.find(job.creator_id);
            if (it == state->lives.end() || it->second.round != round) {
                return;
            }
            if (state->recording_set.contains(job.creator_id)) {
                continue;  // recording again: nothing to ask
            }
        }
        auto creator = state->creators->get(job.creator_id);
        if (!creator || !creator.value() || !is_monitoring(*creator.value()) ||
            !check_soon(*state, job.creator_id, std::chrono::milliseconds::zero())) {
            break;
        }
    }
    // The last check's answer may still start a part of this live.
    const int rest = static_cast<int>(RECONNECT_WINDOW.count()) - asked_at;
    if (rest > 0 && !state->stop_event.is_set()) {
        (void)state->stop_event.wait_for(state->options.wait_length(rest));
    }
    {
        const StateGuard guard(state->lock);
        const auto it = state->lives.find(job.creator_id);
        if (it == state->lives.end() || it->second.round != round) {
            return;
        }
        it->second.reconnecting = false;
    }
    end_live_if_over(state, job, true);
}

}  // namespace

std::optional<Json> recent_part_in_library(MonitorState& state, const std::string& creator_id)
{
    auto listed = state.recordings->list();
    if (!listed) {
        return std::nullopt;
    }
    return latest_part_since(listed.value(), creator_id,
                             static_cast<std::int64_t>(std::time(nullptr)) - RECONNECT_WINDOW.count());
}

void assign_part(MonitorState& state, JobRecord& job, const std::optional<Json>& from_library)
{
    LiveSession& session = state.lives[job.creator_id];
    const bool goes_on = !session.live_id.empty() &&
                         (session.capturing || Clock::now() - session.ended <= Clock::duration(RECONNECT_WINDOW));
    if (goes_on) {
        job.live_id = session.live_id;
        job.part = session.last_part + 1;
    } else if (from_library) {
        job.live_id = live_key(*from_library);
        job.part = part_number(*from_library) + 1;
    } else {
        job.live_id = new_live_id(job.creator_id);
        job.part = 1;
    }
    session.live_id = job.live_id;
    session.last_part = job.part;
    session.capturing = true;
}

bool capture_ended(const std::shared_ptr<MonitorState>& state, const JobRecord& job, const CaptureEnd& end)
{
    if (end.reason == CaptureEnd::Reason::Stopped) {
        return false;  // the user's stop: the job ends as it always has
    }
    if (end.reason == CaptureEnd::Reason::Stalled) {
        state->log->warn("No data from the stream of {} for {} s; ending this part", job.username,
                         CAPTURE_STALL_LIMIT.count());
    }
    const bool monitored = monitored_now(*state, job.creator_id);
    std::optional<std::uint64_t> round;
    {
        const StateGuard guard(state->lock);
        state->recording_set.erase(job.creator_id);
        state->recording_accounts.erase(recorded_account(job.username));
        state->active_recorders.erase(job.creator_id);
        state->pending_stops.erase(job.creator_id);
        ++state->finishing[job.creator_id];
        LiveSession& session = state->lives[job.creator_id];
        if (session.live_id == job.live_id) {
            session.capturing = false;
            session.ended = Clock::now();
            // A part that captured nothing starts no round of its own: a
            // stream that keeps failing at once would otherwise never rest.
            if (end.has_data && end.reason != CaptureEnd::Reason::LowSpace && monitored &&
                !state->stop_event.is_set()) {
                session.reconnecting = true;
                round = ++session.round;
            }
        }
        publish_resting_status(*state, job.creator_id);
    }
    if (round) {
        state->log->info("The stream of {} ended without a stop; checking again at once", job.username);
        try {
            std::thread([state, job, round = *round] {
                try {
                    reconnect_round(state, job, round);
                } catch (const std::exception& e) {
                    state->log->error("Reconnect checks for {} failed: {}", job.username, e.what());
                }
            }).detach();
        } catch (const std::exception& e) {
            state->log->error("Could not start the reconnect checks for {}: {}", job.username, e.what());
            const StateGuard guard(state->lock);
            state->lives[job.creator_id].reconnecting = false;
        }
    }
    return true;
}

void part_done(const std::shared_ptr<MonitorState>& state, const JobRecord& job, CaptureEnd::Reason reason)
{
    // A full disk has no room for a joined copy either.
    end_live_if_over(state, job, reason != CaptureEnd::Reason::LowSpace);
}

}  // namespace orvella
