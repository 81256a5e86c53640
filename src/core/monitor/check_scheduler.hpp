#pragma once

// The monitor's loop: the thread that runs the check schedule and the threads
// that make the checks. Internal to the monitor: screens use monitor.hpp.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/monitor/check_schedule.hpp"
#include "core/monitor/monitor_state.hpp"

namespace orvella {

// One run of the loop, from `start` to `stop`. Its mutex is taken last: no
// other lock, store or listener is called while it is held, so it may be
// taken under the service lock.
struct SchedulerRun {
    std::mutex mutex;
    std::condition_variable changed;  // the loop waits on it
    std::condition_variable work;     // the check threads wait on it
    bool stopping = false;
    bool list_changed = false;   // creators.json was changed by this process
    bool restart_round = false;  // the interval or the ceiling was set
    CheckSchedule schedule;
    std::deque<CheckPick> queue;                // picked, waiting for a check thread
    std::unordered_set<std::string> in_flight;  // queued or being checked
    // Early checks asked for creators the loop does not watch yet: kept
    // until the creator list has been read again.
    std::vector<std::pair<std::string, SchedulerClock::TimePoint>> waiting_requests;
    std::size_t checks_at_once = MIN_CHECKS_AT_ONCE;
    int check_threads = 0;
    // The round so far: checks that got an answer or a refusal, and refusals.
    int round_checks = 0;
    int round_blocked = 0;
};

// Starts the loop thread of `run`, which starts the check threads; call it
// under the service lock. False (and logged) when no thread could be started.
bool start_scheduler(const std::shared_ptr<MonitorState>& state, const std::shared_ptr<SchedulerRun>& run);
// Ends the run: no new check starts, waiting threads wake and end.
void stop_scheduler(SchedulerRun& run);
// The creator list changed: the loop reads it again at once.
void note_creators_changed(SchedulerRun& run);
// The interval or the ceiling was set: the loop starts a new round at once.
void restart_round(SchedulerRun& run);
// False when the run is stopping.
bool request_early_check(SchedulerRun& run, const std::string& creator_id, SchedulerClock::TimePoint due);
CheckOutlook outlook_of(SchedulerRun& run, const std::string& creator_id, SchedulerClock::TimePoint now);

// One live check of one creator, as the check threads and `poll_once` make
// it: skipped while the creator (or its account) is being recorded or once
// the stop is requested; a live answer with a stream starts its job.
// An error only when no live check can be made at all.
Result<CheckOutcome> check_creator(const std::shared_ptr<MonitorState>& state, const std::string& creator_id,
                                   const std::string& username);

}  // namespace orvella
