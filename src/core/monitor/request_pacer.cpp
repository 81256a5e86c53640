#include "core/monitor/request_pacer.hpp"

#include <algorithm>
#include <utility>

namespace orvella {
namespace {

constexpr double MIN_RATE = 0.01;

}  // namespace

RequestPacer::RequestPacer(std::shared_ptr<const SchedulerClock> clock, double requests_per_second)
    : clock_(std::move(clock)), rate_(std::max(MIN_RATE, requests_per_second))
{
}

void RequestPacer::set_rate(double requests_per_second)
{
    const std::lock_guard guard(mutex_);
    rate_ = std::max(MIN_RATE, requests_per_second);
}

double RequestPacer::rate() const
{
    const std::lock_guard guard(mutex_);
    return rate_;
}

SchedulerClock::Duration RequestPacer::spacing() const
{
    const std::lock_guard guard(mutex_);
    return std::chrono::duration_cast<SchedulerClock::Duration>(std::chrono::duration<double>(PACING_HEADROOM / rate_));
}

bool RequestPacer::acquire()
{
    std::unique_lock lock(mutex_);
    if (interrupted_) {
        return false;
    }
    const auto spacing =
        std::chrono::duration_cast<SchedulerClock::Duration>(std::chrono::duration<double>(PACING_HEADROOM / rate_));
    // The turn is reserved before waiting for it, so waiters keep their order.
    const auto turn = std::max(clock_->now(), next_turn_);
    next_turn_ = turn + spacing;
    while (!interrupted_ && clock_->now() < turn) {
        clock_->wait_until(lock, changed_, turn);
    }
    if (interrupted_) {
        return false;
    }
    ++granted_;
    after_last_grant_ = turn + spacing;
    return true;
}

void RequestPacer::interrupt()
{
    {
        const std::lock_guard guard(mutex_);
        interrupted_ = true;
        // The waiters' turns were never used: the next request after a
        // resume waits only for the last one that was.
        next_turn_ = after_last_grant_;
    }
    changed_.notify_all();
}

void RequestPacer::resume()
{
    const std::lock_guard guard(mutex_);
    interrupted_ = false;
}

std::uint64_t RequestPacer::granted() const
{
    const std::lock_guard guard(mutex_);
    return granted_;
}

}  // namespace orvella
