/*
 * Runs the live checks of the monitored creators on background threads. One loop thread reads the
 * creator list, plans rounds with CheckSchedule and queues the picks that fall due; check threads
 * take them, run check_creator and report the outcome back to the schedule. Both sides share
 * SchedulerRun under its mutex, where `changed` wakes the loop and `work` wakes the check threads.
 * The share of refused checks in a finished round sets the speed of the next. Other threads reach
 * the loop by setting flags or adding requests under the same mutex.
 */
#include "core/monitor/check_scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/platform/thread_name.hpp"
#include "core/services/creator_store.hpp"

namespace orvella {
namespace {

using TimePoint = SchedulerClock::TimePoint;
using Duration = SchedulerClock::Duration;

// How often the loop looks whether another process changed creators.json.
constexpr std::chrono::seconds LIST_POLL{1};
// A round is judged for a slowdown only with at least this many checks.
constexpr int MIN_CHECKS_TO_JUDGE = 3;
// The slowest the loop goes: an eighth of the ceiling.
constexpr double MIN_SPEED = 1.0 / 8;

// Changes the count under the state lock, but logs and tells after releasing it. The test for
// equality warns once per streak, when the count reaches the limit. A check that was not blocked
// ends the streak, even if it failed for another reason.
void note_blocked_count(MonitorState& state, const std::string& creator_id, const std::string& username, bool blocked)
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

// What identifies creators.json's content without reading it: a change
// through the store replaces the file, so its time and size move.
struct FileStamp {
    bool exists = false;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;

    bool operator==(const FileStamp&) const = default;
};

// Uses error codes, so a missing file gives a stamp with `exists` false instead of an exception.
// Two looks at a missing file compare equal, and the poll does not read the list again for it.
FileStamp stamp_of(const std::filesystem::path& path)
{
    FileStamp stamp;
    std::error_code error;
    stamp.time = std::filesystem::last_write_time(path, error);
    if (error) {
        return stamp;
    }
    stamp.size = std::filesystem::file_size(path, error);
    stamp.exists = !error;
    return stamp;
}

struct Listed {
    std::vector<ScheduledCreator> creators;
    bool unusable = false;  // a monitored record without id or username
};

// Skips a monitored record it cannot use and flags it, so one bad record does not cost the others
// their checks. Exceptions become an Error, on which read_list keeps the creators it already
// knows.
Result<Listed> read_monitored(const CreatorStore& store)
{
    try {
        auto listed = store.list();
        if (!listed) {
            return listed.error();
        }
        Listed result;
        for (const Json& creator : listed.value()) {
            if (!is_monitoring(creator)) {
                continue;
            }
            const std::string* id = string_field(creator, "id");
            const std::string* username = string_field(creator, "username");
            if (id == nullptr || username == nullptr || id->empty()) {
                result.unusable = true;
                continue;
            }
            result.creators.push_back({*id, *username});
        }
        return result;
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

Duration seconds(double value)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

// The loop thread's own state: only that thread touches it.
class Loop final {
public:
    Loop(std::shared_ptr<MonitorState> state, std::shared_ptr<SchedulerRun> run)
        : state_(std::move(state)), run_(std::move(run)), clock_(*state_->clock)
    {
    }

    void run();

private:
    void begin_round(bool first, bool forced);
    void end_round();
    void read_list(bool first, bool report);
    void ensure_check_threads(std::size_t count);
    // `length` in seconds of the interval's scale (tests shrink real time).
    [[nodiscard]] long long shown_seconds(Duration length) const;

    const std::shared_ptr<MonitorState> state_;
    const std::shared_ptr<SchedulerRun> run_;
    const SchedulerClock& clock_;
    double speed_ = 1.0;  // below 1 while the site keeps refusing
    bool stretched_ = false;
    // Real length of one interval, set by begin_round before shown_seconds needs it as its base.
    Duration interval_length_{};
    // The file as it stood just before the last read_list; the poll in run compares against it.
    FileStamp stamp_;
    TimePoint next_list_poll_{};
};

// Holds the run mutex except while a check is under way, so a slow check blocks neither the loop
// nor the other check threads. An error or exception is logged and leaves the outcome at Skipped,
// which changes no back-off; the thread goes on to the next pick.
void check_thread(const std::shared_ptr<MonitorState>& state, const std::shared_ptr<SchedulerRun>& run)
{
    platform::set_current_thread_name("monitor-check");
    std::unique_lock lock(run->mutex);
    while (true) {
        run->work.wait(lock, [&] { return run->stopping || !run->queue.empty(); });
        if (run->stopping) {
            return;
        }
        const CheckPick pick = std::move(run->queue.front());
        run->queue.pop_front();
        lock.unlock();
        CheckOutcome outcome = CheckOutcome::Skipped;
        try {
            auto checked = check_creator(state, pick.id, pick.username);
            if (checked) {
                outcome = checked.value();
            } else {
                state->log->info("Error in monitor loop: {}", checked.error().message);
            }
        } catch (const std::exception& e) {
            state->log->info("Error in monitor loop: {}", e.what());
        } catch (...) {
            state->log->info("Error in monitor loop: unknown error");
        }
        lock.lock();
        // Frees the creator and updates its back-off under one lock, so the loop cannot see it as
        // free with its old back-off.
        run->in_flight.erase(pick.id);
        run->schedule.note_outcome(pick.id, outcome);
        // Failed and Skipped stay out of both counts: only replies from the site or its firewall
        // weigh in the share that end_round judges.
        if (outcome == CheckOutcome::Answered || outcome == CheckOutcome::Blocked) {
            ++run->round_checks;
            run->round_blocked += outcome == CheckOutcome::Blocked ? 1 : 0;
        }
        run->changed.notify_all();
    }
}

// Only adds threads; when the wanted number falls, the loop's limit on in_flight does the work
// instead. The count goes up under the mutex before the thread starts and comes back down if
// starting fails. The threads are detached and hold their own shared pointers, so they may outlive
// the Loop.
void Loop::ensure_check_threads(std::size_t count)
{
    while (true) {
        {
            const std::lock_guard guard(run_->mutex);
            if (run_->stopping || static_cast<std::size_t>(run_->check_threads) >= count) {
                return;
            }
            ++run_->check_threads;
        }
        try {
            std::thread([state = state_, run = run_] { check_thread(state, run); }).detach();
        } catch (const std::system_error& e) {
            state_->log->error("Could not start a live check thread: {}", e.what());
            const std::lock_guard guard(run_->mutex);
            --run_->check_threads;
            return;
        }
    }
}

// With `first`, added creators get no early check, because the round about to begin gives them
// slots. `report` is off for reads between rounds, so a lasting error is not logged again at every
// such read.
void Loop::read_list(bool first, bool report)
{
    // Stamped before reading, so a change made meanwhile is seen next time.
    const FileStamp before = stamp_;
    stamp_ = stamp_of(state_->creators->path());
    auto listed = read_monitored(*state_->creators);
    if (!listed) {
        // The creators known so far go on being checked.
        if (report) {
            state_->log->info("Error in monitor loop: {}", listed.error().message);
        }
        return;
    }
    if (listed.value().unusable && report) {
        state_->log->info("Error in monitor loop: {}", "a creator record has no id or username");
    }
    const TimePoint now = clock_.now();
    {
        const std::lock_guard guard(run_->mutex);
        const auto added = run_->schedule.set_creators(std::move(listed.value().creators));
        if (!first) {
            // Switched on or added since the last look: checked at once.
            for (const auto& id : added) {
                run_->schedule.request_check(id, now);
            }
        }
        // Runs after set_creators, so a creator switched on just before its request is already
        // known. Its request joins the one made above if both fall within the join window.
        for (const auto& [id, due] : run_->waiting_requests) {
            run_->schedule.request_check(id, due);  // not monitored after all: dropped
        }
        run_->waiting_requests.clear();
    }
    // Another program's switches publish nothing here; this process's own
    // have published already, so aligning after them changes nothing.
    if (!first && stamp_ != before) {
        if (auto aligned = align_statuses_with_store(*state_); !aligned && report) {
            state_->log->info("Error in monitor loop: {}", aligned.error().message);
        }
    }
}

// Scales a real length back to interval seconds. If an interval of 60 takes 0.6 s of real time, a
// length of 1.2 s is shown as 120.
long long Loop::shown_seconds(Duration length) const
{
    const double interval = state_->poll_interval.load();
    const double base = std::chrono::duration<double>(interval_length_).count();
    if (base <= 0) {
        return static_cast<long long>(std::llround(std::chrono::duration<double>(length).count()));
    }
    return static_cast<long long>(std::llround(interval * std::chrono::duration<double>(length).count() / base));
}

// A forced round keeps the interval and ceiling already in the state; otherwise both are read
// afresh. Called without the run mutex, which it takes itself.
void Loop::begin_round(bool first, bool forced)
{
    if (!forced) {
        state_->poll_interval = state_->read_poll_interval();
        state_->request_ceiling = state_->read_request_ceiling();
    }
    const int interval = state_->poll_interval;
    const int ceiling = std::max(1, state_->request_ceiling.load());
    state_->pacer.set_rate(ceiling * speed_);
    // Without a set option, half the ceiling rounded up: a ceiling of 7 gives 4, unless
    // MIN_CHECKS_AT_ONCE is higher.
    const std::size_t at_once =
        state_->options.checks_at_once > 0
            ? static_cast<std::size_t>(state_->options.checks_at_once)
            : std::max<std::size_t>(MIN_CHECKS_AT_ONCE, static_cast<std::size_t>((ceiling + 1) / 2));
    ensure_check_threads(at_once);
    interval_length_ = state_->options.wait_length(interval);

    // After a start every creator is due: the first round goes at half the
    // ceiling instead of spreading first checks over a whole interval.
    const Duration widest_slot = first ? 2 * state_->pacer.spacing() : Duration::max();
    std::size_t watched = 0;
    Duration length{};
    {
        const std::lock_guard guard(run_->mutex);
        watched = run_->schedule.size();
        // What the ceiling allows at full speed, turn spacing included.
        const Duration needed = seconds(static_cast<double>(watched) * PACING_HEADROOM / ceiling);
        const bool stretched = needed > interval_length_;
        // At speed 0.5 a round of 60 s becomes 120 s, matching the halved pacer rate. `stretched`
        // ignores the speed, so a slowdown alone does not set off the warning below.
        length = std::chrono::duration_cast<Duration>(std::max(interval_length_, needed) / speed_);
        run_->schedule.begin_cycle(clock_.now(), length, widest_slot);
        run_->checks_at_once = at_once;
        run_->round_checks = 0;
        run_->round_blocked = 0;
        if (stretched != stretched_) {
            stretched_ = stretched;
            if (stretched) {
                state_->log->warn("{} monitored creators cannot each be checked every {} seconds within {} requests "
                                  "a second: each is checked about every {} seconds",
                                  watched, interval, ceiling, shown_seconds(needed));
            } else if (!first) {
                state_->log->info("Each monitored creator is checked every {} seconds again", interval);
            }
        }
    }
    // Nothing sleeps here: the loop goes on handing out slots during that time.
    state_->log->info("Sleeping for {} seconds...", shown_seconds(length));
}

// Judges the round just over, so it must run before begin_round clears the counts and applies the
// speed. With 6 of 10 checks blocked the speed halves; with 5 of 10 a lowered speed doubles again,
// up to 1. With 2 of 2 blocked it stays as it is, too few to slow down and too many to speed up.
void Loop::end_round()
{
    int checks = 0;
    int blocked = 0;
    {
        const std::lock_guard guard(run_->mutex);
        checks = run_->round_checks;
        blocked = run_->round_blocked;
    }
    const int ceiling = std::max(1, state_->request_ceiling.load());
    if (checks >= MIN_CHECKS_TO_JUDGE && blocked * 2 > checks) {
        if (speed_ > MIN_SPEED) {
            speed_ /= 2;
            state_->log->warn("TikTok refused {} of the last {} live checks: checking at half the rate, at most {} "
                              "requests a second, until checks get through",
                              blocked, checks, ceiling * speed_);
        }
    } else if (speed_ < 1.0 && blocked * 2 <= checks) {
        // A round of a few refusals only (the rest backed off) proves nothing.
        speed_ = std::min(1.0, speed_ * 2);
        if (speed_ >= 1.0) {
            state_->log->info("Live checks get through again: back to at most {} requests a second", ceiling);
        }
    }
}

// Each turn does one thing and starts over, so `stopping` and the flags are looked at again after
// every release of the mutex. List changes come first, then a new round, then due checks; the loop
// waits only when none of these is left to do. read_list, begin_round and end_round lock the mutex
// themselves and must be called with it released.
void Loop::run()
{
    read_list(true, true);
    begin_round(true, false);
    next_list_poll_ = clock_.now() + LIST_POLL;
    std::unique_lock lock(run_->mutex);
    while (!run_->stopping) {
        const TimePoint now = clock_.now();
        if (run_->list_changed || now >= next_list_poll_) {
            // Cleared before the list is read, so a change reported during the read sets it again
            // and causes another read.
            bool changed = std::exchange(run_->list_changed, false);
            lock.unlock();
            if (now >= next_list_poll_) {
                next_list_poll_ = now + LIST_POLL;
                changed = changed || stamp_of(state_->creators->path()) != stamp_;
            }
            if (changed) {
                read_list(false, false);
            }
            lock.lock();
            continue;
        }
        // A restarted round is cut short, so it is not judged by end_round. Checks still running
        // carry on and stay in in_flight.
        const bool restart = std::exchange(run_->restart_round, false);
        if (restart || now >= run_->schedule.cycle_end()) {
            lock.unlock();
            if (!restart) {
                end_round();
            }
            state_->log->info("Waking up...");
            read_list(false, true);
            begin_round(false, restart);
            lock.lock();
            continue;
        }
        if (run_->in_flight.size() < run_->checks_at_once) {
            // Called by take_due with the mutex held, so it can read in_flight directly. For a
            // creator under check an early request is kept, while a slot is used up.
            auto pick = run_->schedule.take_due(now, [this](const std::string& id) {
                return run_->in_flight.contains(id) ? CheckSchedule::Availability::Later
                                                    : CheckSchedule::Availability::Now;
            });
            if (pick) {
                // Entered before the pick is queued, so in_flight counts waiting picks as well as
                // running ones and the limit covers both.
                run_->in_flight.insert(pick->id);
                run_->schedule.note_started(pick->id, now);
                run_->queue.push_back(std::move(*pick));
                run_->work.notify_one();
                continue;
            }
        }
        // With every place taken, due times are left out: an overdue slot would wake the loop
        // again and again with nothing it could do. A check that ends notifies `changed` and frees
        // a place.
        TimePoint wake = std::min(next_list_poll_, run_->schedule.cycle_end());
        if (run_->in_flight.size() < run_->checks_at_once) {
            wake = std::min(wake, run_->schedule.next_due(now));
        }
        clock_.wait_until(lock, run_->changed, wake);
    }
}

void recovery_thread(const std::shared_ptr<MonitorState>& state)
{
    platform::set_current_thread_name("recovery");
    try {
        recover_captures(state);
    } catch (const std::exception& e) {
        state->log->error("Could not recover the captures left by an earlier run: {}", e.what());
    } catch (...) {
        state->log->error("Could not recover the captures left by an earlier run");
    }
}

void loop_thread(const std::shared_ptr<MonitorState>& state, const std::shared_ptr<SchedulerRun>& run)
{
    platform::set_current_thread_name("monitor-loop");
    // Footage a crash left behind is saved beside the first checks: a live
    // that went on meanwhile is taken up again without waiting for it.
    std::thread recovery;
    try {
        // If this thread cannot start, the error is logged and monitoring begins all the same.
        recovery = std::thread([state] { recovery_thread(state); });
    } catch (const std::system_error& e) {
        state->log->error("Could not recover the captures left by an earlier run: {}", e.what());
    }
    try {
        Loop(state, run).run();
    } catch (const std::exception& e) {
        state->log->error("Monitor loop ended by an error: {}", e.what());
    } catch (...) {
        state->log->error("Monitor loop ended by an unknown error");
    }
    // Needed when the loop ended by an exception too, or the check threads would wait on for work.
    // worker_alive turns false only after recovery has been joined, so it covers that work as
    // well.
    stop_scheduler(*run);
    if (recovery.joinable()) {
        recovery.join();
    }
    const StateGuard guard(state->lock);
    state->worker_alive = false;
}

}  // namespace

// True means the thread was started, not that the first round has begun. The thread shares
// ownership of both objects, so the caller may let go of them.
bool start_scheduler(const std::shared_ptr<MonitorState>& state, const std::shared_ptr<SchedulerRun>& run)
{
    try {
        std::thread([state, run] { loop_thread(state, run); }).detach();
        return true;
    } catch (const std::system_error& e) {
        state->log->error("Could not start the monitor loop: {}", e.what());
        return false;
    }
}

// Asks for the stop and returns without waiting; a check already running goes on to its end.
// Queued picks and waiting requests are dropped. Both conditions are notified because the loop and
// the check threads wait on different ones. A second call does no harm, which matters as
// loop_thread calls it at its end.
void stop_scheduler(SchedulerRun& run)
{
    {
        const std::lock_guard guard(run.mutex);
        run.stopping = true;
        run.queue.clear();
        run.waiting_requests.clear();
    }
    run.changed.notify_all();
    run.work.notify_all();
}

// The flag stays set until the loop takes it, so a call made while the loop is busy is not lost.
void note_creators_changed(SchedulerRun& run)
{
    {
        const std::lock_guard guard(run.mutex);
        run.list_changed = true;
    }
    run.changed.notify_all();
}

// Several calls before the loop looks lead to a single new round.
void restart_round(SchedulerRun& run)
{
    {
        const std::lock_guard guard(run.mutex);
        run.restart_round = true;
    }
    run.changed.notify_all();
}

// False only when the run is stopping. True does not promise a check: an id not yet watched waits
// for the next list read and is dropped if it is not monitored then.
bool request_early_check(SchedulerRun& run, const std::string& creator_id, SchedulerClock::TimePoint due)
{
    {
        const std::lock_guard guard(run.mutex);
        if (run.stopping) {
            return false;
        }
        if (run.schedule.watches(creator_id)) {
            run.schedule.request_check(creator_id, due);
        } else {
            // Perhaps switched on a moment ago: decided after the next read.
            run.waiting_requests.emplace_back(creator_id, due);
            run.list_changed = true;
        }
    }
    run.changed.notify_all();
    return true;
}

CheckOutlook outlook_of(SchedulerRun& run, const std::string& creator_id, SchedulerClock::TimePoint now)
{
    CheckOutlook outlook;
    const std::lock_guard guard(run.mutex);
    if (run.stopping) {
        return outlook;
    }
    const auto planned = run.schedule.outlook(creator_id);
    outlook.troubled_checks = planned.troubled_checks;
    outlook.checking = run.in_flight.contains(creator_id);
    if (planned.next_check) {
        // Negative when the check is overdue: one due 3 s before `now` gives -3 s.
        outlook.next_check_in = outlook.checking ? Duration::zero() : *planned.next_check - now;
    }
    return outlook;
}

// Runs on a check thread without the run mutex. The state lock covers only the first test and is
// released before the check, which may take long.
Result<CheckOutcome> check_creator(const std::shared_ptr<MonitorState>& state, const std::string& creator_id,
                                   const std::string& username)
{
    {
        const StateGuard guard(state->lock);
        // Not probed while it is being recorded, under this entry or another.
        if (state->stop_event.is_set() || state->recording_set.contains(creator_id) ||
            state->recording_accounts.contains(recorded_account(username))) {
            return CheckOutcome::Skipped;
        }
    }
    const std::unique_ptr<LiveCheck> check =
        state->options.make_live_check ? state->options.make_live_check() : nullptr;
    if (!check) {
        return Error{"no live check available"};
    }
    // Every check thread passes the same pacer, so they share one rate however many run at once.
    const LiveCheckResult found = check->check(username, [&state] { return state->pacer.acquire(); });
    if (found.cancelled) {
        return CheckOutcome::Skipped;
    }
    note_blocked_count(*state, creator_id, username, found.blocked);
    // Live without a stream URL: nothing to record this time.
    if (found.live && found.stream_url && !found.stream_url->empty()) {
        start_recording_job(state, Json{{"id", creator_id}, {"username", username}}, username, *found.stream_url,
                            found.title);
    } else if (!found.error && !found.blocked) {
        // Reached only when the site answered and no recording was started: the creator is
        // offline, or live without a usable URL.
        recheck_room(*state, creator_id);
    }
    // Tested before the error, so a result carrying both counts as Blocked and weighs in the
    // round's refusals.
    if (found.blocked) {
        return CheckOutcome::Blocked;
    }
    return found.error ? CheckOutcome::Failed : CheckOutcome::Answered;
}

}  // namespace orvella
