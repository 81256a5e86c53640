/*
 * Keeps the process-wide list of children and reports how each one ended. A started child is
 * enlisted, and delisted when it is dropped; once the list is closed, enlisting fails, which stops
 * new starts during shutdown. The waiting methods sleep on a condition variable until the reaper
 * thread stores ended_, and read it under the same mutex. The helpers at the end chain starting,
 * reading and waiting.
 */
#include "core/platform/process.hpp"

#include <algorithm>
#include <set>

// What is the same on every system; starting, reaping and signalling are in
// process_posix.cpp and process_windows.cpp.

namespace orvella::process {
namespace {

using Clock = std::chrono::steady_clock;

struct Registry {
    std::mutex mutex;  // taken before any child's own lock, never after
    std::set<Child*> running;
    bool closed = false;
};

Registry& registry()
{
    static auto* const shared = new Registry;  // never destroyed: children may outlive static destruction
    return *shared;
}

}  // namespace

bool Child::enlist(Child* child)
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    if (all.closed) {
        return false;
    }
    all.running.insert(child);
    return true;
}

void Child::delist(Child* child)
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    all.running.erase(child);
}

int end_all_children(std::chrono::milliseconds grace)
{
    Registry& all = registry();
    std::unique_lock lock(all.mutex);
    all.closed = true;
    // Counts children still running when asked to end, including those that then finish within the
    // grace period.
    int running = 0;
    for (Child* child : all.running) {
        if (!child->ended()) {
            ++running;
            (void)child->terminate();
        }
    }
    // Children are delisted before they are destroyed, so every one on the
    // list is alive while the lock is held.
    const auto deadline = Clock::now() + grace;
    const auto all_ended = [&all] {
        return std::all_of(all.running.begin(), all.running.end(), [](const Child* c) { return c->ended(); });
    };
    while (!all_ended() && Clock::now() < deadline) {
        // A child's destructor needs this mutex to delist itself, so it is released during the
        // sleep. The list may change meanwhile, hence all_ended walks it afresh each round.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lock.lock();
    }
    for (Child* child : all.running) {
        (void)child->kill();
    }
    return running;
}

Result<int> Child::answer() const
{
    if (ended_->error) {
        return *ended_->error;
    }
    // The reaper stores either an error or a code, so without an error the code is set.
    return *ended_->code;
}

Result<int> Child::wait()
{
    std::unique_lock lock(mutex_);
    ended_cv_.wait(lock, [this] { return ended_.has_value(); });
    return answer();
}

Result<std::optional<int>> Child::wait_for(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!ended_cv_.wait_for(lock, timeout, [this] { return ended_.has_value(); })) {
        // Running out of time is a success holding nothing, not an error.
        return std::optional<int>{};
    }
    auto code = answer();
    if (!code) {
        return code.error();
    }
    return std::optional<int>{code.value()};
}

std::optional<int> Child::exit_code() const
{
    std::lock_guard lock(mutex_);
    if (!ended_) {
        return std::nullopt;
    }
    // Also empty when collecting the child failed; ended() tells that apart from still running.
    return ended_->code;
}

bool Child::ended() const
{
    std::lock_guard lock(mutex_);
    return ended_.has_value();
}

Result<Completed> run_and_capture(const std::vector<std::string>& argv, std::size_t limit, Lifetime lifetime)
{
    auto child = Child::spawn(argv, Output::Capture, lifetime);
    if (!child) {
        return child.error();
    }
    // Read before waiting: a child that fills the pipe blocks until someone drains it, and would
    // never exit.
    auto output = child.value()->read_output(limit);
    auto code = child.value()->wait();
    if (!code) {
        return code.error();
    }
    if (!output) {
        return output.error();
    }
    return Completed{code.value(), std::move(output).value()};
}

Result<int> run_to_end(const std::vector<std::string>& argv, Lifetime lifetime)
{
    auto child = Child::spawn(argv, Output::Discard, lifetime);
    if (!child) {
        return child.error();
    }
    return child.value()->wait();
}

}  // namespace orvella::process
