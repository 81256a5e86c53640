#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvella {

// The time source and the waiting of the check scheduler and the request
// pacer. The application uses the steady clock; tests put a clock of their
// own in its place, so that minutes of checks run in moments.
class SchedulerClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    SchedulerClock() = default;
    SchedulerClock(const SchedulerClock&) = delete;
    SchedulerClock& operator=(const SchedulerClock&) = delete;
    virtual ~SchedulerClock() = default;

    [[nodiscard]] virtual TimePoint now() const = 0;

    // Waits on `changed`, whose mutex `lock` holds, until `deadline` on this
    // clock or a notification. It may also return early: the caller tests
    // its own condition and the time again, and waits once more if needed.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                            TimePoint deadline) const = 0;
};

// std::chrono::steady_clock with condition-variable waits.
std::shared_ptr<const SchedulerClock> steady_scheduler_clock();

}  // namespace orvella
