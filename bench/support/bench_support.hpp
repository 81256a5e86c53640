#pragma once

// What several benchmarks share: percentiles, a scaled monitor clock, a
// recorder that only waits to be stopped, and the three stores of a
// throw-away data folder.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/capture/recorder.hpp"
#include "core/monitor/scheduler_clock.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/credentials.hpp"
#include "core/services/json_store.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"

namespace orvella::bench {

// The value at `fraction` (0.5 the median, 1 the worst) by nearest rank; NaN
// for no values, so that an empty row prints as such.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Monitor time that runs `scale` times faster than the wall clock, so that a
// benchmark covers many intervals in a few seconds.
class ScaledClock final : public SchedulerClock {
public:
    explicit ScaledClock(double scale) : scale_(scale) {}

    [[nodiscard]] TimePoint now() const override
    {
        return origin_ + std::chrono::duration_cast<Duration>((Steady::now() - origin_) * scale_);
    }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                    TimePoint deadline) const override
    {
        changed.wait_until(lock, origin_ + std::chrono::duration_cast<Duration>((deadline - origin_) / scale_));
    }
    // Scaled seconds since the clock was made.
    [[nodiscard]] double seconds() const { return std::chrono::duration<double>(now() - origin_).count(); }
    void sleep_for(double scaled_seconds) const
    {
        std::this_thread::sleep_for(std::chrono::duration<double>(scaled_seconds / scale_));
    }

private:
    using Steady = std::chrono::steady_clock;
    const double scale_;
    const TimePoint origin_ = Steady::now();
};

// A stream that saves nothing: it calls `on_start`, then waits for stop(), or
// for `ends_after` when given (the stream ends by itself).
class WaitingRecorder final : public StreamRecorder {
public:
    explicit WaitingRecorder(std::optional<std::chrono::milliseconds> ends_after = std::nullopt,
                             std::function<void()> on_start = {})
        : ends_after_(ends_after), on_start_(std::move(on_start))
    {
    }
    std::optional<RecorderResult> run(const CaptureEndListener& on_capture_end) override
    {
        if (on_start_) {
            on_start_();
        }
        bool stopped = false;
        {
            std::unique_lock lock(mutex_);
            if (ends_after_) {
                changed_.wait_for(lock, *ends_after_, [this] { return stopped_; });
            } else {
                changed_.wait(lock, [this] { return stopped_; });
            }
            stopped = stopped_;
        }
        if (on_capture_end) {
            on_capture_end(CaptureEnd{stopped ? CaptureEnd::Reason::Stopped : CaptureEnd::Reason::Ended, false});
        }
        return std::nullopt;
    }
    void stop() override
    {
        {
            const std::lock_guard guard(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    const std::optional<std::chrono::milliseconds> ends_after_;
    const std::function<void()> on_start_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

// `count` monitored creators "creator0", "creator1"... with ids "id-creator0"...
inline Json monitored_creators(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string name = "creator" + std::to_string(i);
        list.push_back(Json{{"id", "id-" + name}, {"platform", "tiktok"}, {"username", name}, {"monitoring", true}});
    }
    return list;
}

// The three stores over `data` (the files need not exist), with the
// credentials in memory.
struct Stores {
    explicit Stores(const std::filesystem::path& data)
        : creators(std::make_shared<CreatorStore>(data / "creators.json")),
          recordings(std::make_shared<RecordingStore>(data / "recordings.json")),
          settings(std::make_shared<SettingsStore>(data / "settings.json", std::make_shared<MemoryCredentialStore>()))
    {
    }
    std::shared_ptr<CreatorStore> creators;
    std::shared_ptr<RecordingStore> recordings;
    std::shared_ptr<SettingsStore> settings;
};

}  // namespace orvella::bench
