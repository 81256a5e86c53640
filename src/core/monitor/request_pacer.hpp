#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/monitor/scheduler_clock.hpp"

namespace orvella {

// Turns are spaced this much wider than the ceiling alone asks for, so that a
// request that takes up to a tenth of a second longer on its way than the one
// before it still cannot make the site see more than the ceiling in a second.
inline constexpr double PACING_HEADROOM = 1.1;

// The global ceiling on requests to the video site. Every request (a live
// page, a room-information query) takes a turn first; turns are given in the
// order they are asked for, never closer together than
// PACING_HEADROOM / rate, so no second ever holds more than `rate` of them.
// Thread-safe; waiting follows the injected clock.
class RequestPacer final {
public:
    RequestPacer(std::shared_ptr<const SchedulerClock> clock, double requests_per_second);
    RequestPacer(const RequestPacer&) = delete;
    RequestPacer& operator=(const RequestPacer&) = delete;

    // Applies to the turns asked for from now on. Values below 0.01 count as 0.01.
    void set_rate(double requests_per_second);
    [[nodiscard]] double rate() const;
    // The time between two turns at the current rate.
    [[nodiscard]] SchedulerClock::Duration spacing() const;

    // Blocks until the caller's turn has come. False, at once or while
    // waiting, once `interrupt` has been called (the monitor is stopping):
    // the caller then makes no request.
    bool acquire();
    // Wakes every waiter with false and refuses turns until `resume`.
    void interrupt();
    void resume();

    // Turns given so far.
    [[nodiscard]] std::uint64_t granted() const;

private:
    const std::shared_ptr<const SchedulerClock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    double rate_;
    SchedulerClock::TimePoint next_turn_{};
    SchedulerClock::TimePoint after_last_grant_{};
    bool interrupted_ = false;
    std::uint64_t granted_ = 0;
};

}  // namespace orvella
