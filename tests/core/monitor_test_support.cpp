/*
 * Drives a monitor in tests without a network or an encoder, while the test decides when each step
 * happens. Live checks go through FakeCheck to FakeSite's table of answers, and recorders made by
 * the FakeRecorders factory block in run() until stop() or end_stream() releases them. Gates can
 * hold a check, the making of a recorder, its saving phase or its stop() at a known point. Shared
 * state sits behind one mutex per object, and waits on a Gate happen with the owner's mutex
 * released, so a test can still inspect or change a fake whose thread is held. The factories and
 * the status listener capture `this`, so the fakes must outlive whatever uses them.
 */
#include "monitor_test_support.hpp"

#include <algorithm>
#include <fstream>
#include <thread>

#include <pthread.h>

namespace orvella::test {

// The condition is tested before the deadline, so it runs at least once even with a zero timeout,
// and once more after the last sleep. The call can therefore overrun `timeout` by a sleep plus the
// time the condition takes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string current_thread_name()
{
    // Zero-filled, so the result is an empty string if the call below writes nothing.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// There is no way to close a gate again: once open, later calls to wait() return true at once,
// though they still count as arrivals.
void Gate::open()
{
    {
        const std::lock_guard guard(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(mutex_);
    ++arrivals_;
    // Wakes wait_for_arrivals(), which shares this condition variable with the threads waiting for
    // the opening. Both kinds of waiter test their own predicate, so waking the other kind does no
    // harm; notify_one could wake the wrong one.
    changed_.notify_all();
    return changed_.wait_for(guard, timeout, [this] { return open_; });
}

// Arrivals are a running total that does not drop when a thread leaves, so a wait that has already
// timed out still counts.
bool Gate::wait_for_arrivals(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [&] { return arrivals_ >= count; });
}

namespace {

class FakeCheck final : public LiveCheck {
public:
    explicit FakeCheck(FakeSite& site) : site_(site) {}
    LiveCheckResult check(const std::string& username, const SiteRequestGate& gate) override
    {
        LiveCheckResult result;
        // This `gate` is the caller's callback, not a Gate. An empty one counts as permission; a
        // refusal returns before the site is asked, so the check does not appear in
        // FakeSite::checks().
        if (gate && !gate()) {
            result.cancelled = true;
            return result;
        }
        const SiteAnswer answer = site_.answer(username);
        result.live = answer.live && !answer.blocked;
        result.stream_url = answer.stream_url;
        result.title = answer.title;
        result.blocked = answer.blocked;
        // A failure overrides `live`, but the URL, title and blocked flag copied above stay in the
        // result.
        if (answer.failed) {
            result.live = false;
            result.error = "the site did not answer";
        }
        return result;
    }

private:
    FakeSite& site_;
};

}  // namespace

void FakeSite::set(const std::string& username, SiteAnswer answer)
{
    const std::lock_guard guard(mutex_);
    answers_[username] = std::move(answer);
}

void FakeSite::hold(const std::string& username, std::shared_ptr<Gate> gate)
{
    const std::lock_guard guard(mutex_);
    gates_[username] = std::move(gate);
}

std::vector<std::string> FakeSite::checks() const
{
    const std::lock_guard guard(mutex_);
    return checks_;
}

int FakeSite::check_count(const std::string& username) const
{
    const std::lock_guard guard(mutex_);
    return static_cast<int>(std::count(checks_.begin(), checks_.end(), username));
}

std::vector<std::string> FakeSite::thread_names() const
{
    const std::lock_guard guard(mutex_);
    return thread_names_;
}

LiveCheckFactory FakeSite::factory()
{
    return [this] { return std::make_unique<FakeCheck>(*this); };
}

// Runs in three steps: note the check, wait at the gate if there is one, then look up the answer.
// Noting first lets a test see through check_count() that a held check has begun.
SiteAnswer FakeSite::answer(const std::string& username)
{
    std::shared_ptr<Gate> gate;
    {
        const std::lock_guard guard(mutex_);
        checks_.push_back(username);
        thread_names_.push_back(current_thread_name());
        if (auto it = gates_.find(username); it != gates_.end()) {
            gate = it->second;
        }
    }
    // Waits on a local shared_ptr with the mutex released, so checks of other usernames and calls
    // to set() go on meanwhile. The wait's result is ignored: after the default ten seconds the
    // check carries on with the gate still shut.
    if (gate) {
        gate->wait();
    }
    // Looked up only after the wait, so a set() made while the check was held decides its answer.
    // A username without an entry gets a default SiteAnswer, which is not live.
    const std::lock_guard guard(mutex_);
    auto it = answers_.find(username);
    return it == answers_.end() ? SiteAnswer{} : it->second;
}

void FakeRecorders::set_plan(Plan plan)
{
    const std::lock_guard guard(mutex_);
    plan_ = plan;
}

void FakeRecorders::hold_creation(std::shared_ptr<Gate> gate)
{
    const std::lock_guard guard(mutex_);
    creation_gate_ = std::move(gate);
}

RecorderFactory FakeRecorders::factory()
{
    return [this](const std::string& stream_url, const std::filesystem::path& output_path) {
        std::shared_ptr<Gate> gate;
        Plan plan;
        {
            // Gate and plan are copied together before the wait. A set_plan() made while creation
            // is held affects later recorders, not this one.
            const std::lock_guard guard(mutex_);
            gate = creation_gate_;
            plan = plan_;
        }
        if (gate) {
            gate->wait();
        }
        auto recorder = std::make_shared<FakeRecorder>(stream_url, output_path, plan);
        {
            const std::lock_guard guard(mutex_);
            made_.push_back(recorder);
        }
        changed_.notify_all();
        return recorder;
    };
}

std::vector<std::shared_ptr<FakeRecorder>> FakeRecorders::made() const
{
    const std::lock_guard guard(mutex_);
    return made_;
}

// Returns null on timeout. If several recorders share the URL, the earliest made is returned, even
// after a newer one has been added.
std::shared_ptr<FakeRecorder> FakeRecorders::wait_for(const std::string& stream_url,
                                                      std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(mutex_);
    std::shared_ptr<FakeRecorder> found;
    changed_.wait_for(guard, timeout, [&] {
        for (const auto& recorder : made_) {
            if (recorder->stream_url() == stream_url) {
                found = recorder;
                return true;
            }
        }
        return false;
    });
    return found;
}

FakeRecorder::FakeRecorder(std::string stream_url, std::filesystem::path output_path, FakeRecorders::Plan plan)
    : stream_url_(std::move(stream_url)), output_path_(std::move(output_path)), plan_(plan)
{
}

// Blocks for the whole capture, then reports its end, then passes the saving gate, and only then
// writes a file and returns. A test can thus observe the time between the end of capture and the
// result.
std::optional<RecorderResult> FakeRecorder::run(const CaptureEndListener& on_capture_end)
{
    CaptureEnd end;
    {
        std::unique_lock guard(mutex_);
        started_ = true;
        run_thread_name_ = current_thread_name();
        if (stop_requested_) {
            // Like the real recorder: a stop before the capture starts none.
            stopped_before_run_ = true;
            // The listener is called unlocked, because the mutex is not recursive and a listener
            // that called stop() or running() on this recorder would deadlock.
            guard.unlock();
            on_capture_end(CaptureEnd{CaptureEnd::Reason::Stopped, false});
            return std::nullopt;
        }
        running_ = true;
        // Both flags stay set, so an end_stream() made before run() is not lost: the wait then
        // returns at once.
        changed_.wait(guard, [this] { return stop_requested_ || ended_; });
        running_ = false;
        // A stop request wins over end_stream() when both have happened by the time the thread
        // wakes.
        end = CaptureEnd{stop_requested_ ? CaptureEnd::Reason::Stopped : end_reason_, plan_.produce};
    }
    on_capture_end(end);
    if (plan_.saving) {
        plan_.saving->wait(std::chrono::seconds(30));
    }
    if (!plan_.produce) {
        if (plan_.leave_partial) {
            std::ofstream(output_path_, std::ios::binary) << "partial";
        }
        return std::nullopt;
    }
    const std::string footage = "footage of " + stream_url_;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the result is returned. For the URL "u1" the footage is "footage of u1", 13 bytes, and the
    // plan's default duration of 7 gives an `ended_at` of 1700000007.
    std::ofstream(output_path_, std::ios::binary) << footage;
    return RecorderResult{.file_path = output_path_.string(),
                          .file_size = static_cast<std::int64_t>(footage.size()),
                          .duration = plan_.duration,
                          .started_at = 1700000000,
                          .ended_at = 1700000000 + plan_.duration};
}

// The request is set and announced before the wait at `stopping`, so run() can finish while the
// caller of stop() is still held. Repeated calls are counted each time.
void FakeRecorder::stop()
{
    {
        const std::lock_guard guard(mutex_);
        ++stop_calls_;
        stop_requested_ = true;
    }
    changed_.notify_all();
    if (plan_.stopping) {
        plan_.stopping->wait(std::chrono::seconds(30));
    }
}

void FakeRecorder::end_stream(CaptureEnd::Reason reason)
{
    {
        const std::lock_guard guard(mutex_);
        ended_ = true;
        end_reason_ = reason;
    }
    changed_.notify_all();
}

bool FakeRecorder::running() const
{
    const std::lock_guard guard(mutex_);
    return running_;
}

bool FakeRecorder::stopped_before_run() const
{
    const std::lock_guard guard(mutex_);
    return stopped_before_run_;
}

int FakeRecorder::stop_calls() const
{
    const std::lock_guard guard(mutex_);
    return stop_calls_;
}

std::string FakeRecorder::run_thread_name() const
{
    const std::lock_guard guard(mutex_);
    return run_thread_name_;
}

void StatusLog::attach(MonitorService& monitor)
{
    monitor.add_status_listener([this](const std::string& creator_id, const std::string& status) {
        {
            const std::lock_guard guard(mutex_);
            events_.emplace_back(creator_id, status);
        }
        // Notified after the event is stored, so a woken wait_for() finds it in the list.
        changed_.notify_all();
    });
}

std::vector<std::string> StatusLog::for_creator(const std::string& creator_id) const
{
    const std::lock_guard guard(mutex_);
    std::vector<std::string> statuses;
    for (const auto& [id, status] : events_) {
        if (id == creator_id) {
            statuses.push_back(status);
        }
    }
    return statuses;
}

std::size_t StatusLog::size() const
{
    const std::lock_guard guard(mutex_);
    return events_.size();
}

// Counts from the first event kept, not from the time of the call, and other statuses may lie
// between. With A, B, A published, waiting for A with a count of 2 succeeds at once.
bool StatusLog::wait_for(const std::string& creator_id, std::string_view status, int count,
                         std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [&] {
        return std::count_if(events_.begin(), events_.end(),
                             [&](const auto& e) { return e.first == creator_id && e.second == status; }) >= count;
    });
}

// An empty `level` matches lines of any level, and an empty `text` matches any message.
int count_lines(const LogCapture& logs, std::string_view text, std::string_view level)
{
    const auto lines = logs.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const CapturedLine& line) {
        return (level.empty() || line.level == level) && line.message.find(text) != std::string::npos;
    }));
}

// Polls with fresh copies of the captured lines and passes no level, so lines of any level count.
bool wait_for_line(const LogCapture& logs, std::string_view text, int count, std::chrono::milliseconds timeout)
{
    return eventually([&] { return count_lines(logs, text) >= count; }, timeout);
}

}  // namespace orvella::test
