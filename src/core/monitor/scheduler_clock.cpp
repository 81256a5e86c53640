/*
 * Supplies monotonic time and condition-variable waits through one stateless clock that callers
 * share.
 */
#include "core/monitor/scheduler_clock.hpp"

namespace orvella {
namespace {

class SteadySchedulerClock final : public SchedulerClock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }

    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                    TimePoint deadline) const override
    {
        // Releases the mutex while blocked and holds it again on return.
        changed.wait_until(lock, deadline);
    }
};

}  // namespace

std::shared_ptr<const SchedulerClock> steady_scheduler_clock()
{
    // Initialised once, even when threads race on the first call.
    static const auto clock = std::make_shared<const SteadySchedulerClock>();
    return clock;
}

}  // namespace orvella
