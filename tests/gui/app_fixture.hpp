/*
 * Gives window tests a monitor that writes down what it is asked and start-up services that answer
 * at once. The fake appends each call to a list owned by the test and takes its answers from
 * queues the test fills beforehand, so comparing that one list checks both the calls and their
 * order. The splash services report the tools as present and offer an update when asked to.
 */
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/monitor/monitor_control.hpp"
#include "gui/screens/splash_services.hpp"

namespace orvella::gui::ui_test {

// Records what start-up and shutdown ask of the monitor.
class FakeMonitor final : public MonitorControl {
public:
    explicit FakeMonitor(std::vector<std::string>& calls) : calls_(calls) {}

    void start() override { calls_.push_back("start"); }
    void stop() override { calls_.push_back("stop"); }
    int active_recording_count() override
    {
        calls_.push_back("count");
        if (counts.empty()) {
            return 0;
        }
        const int value = counts.front();
        // The last answer stays in the queue: {0, 1} gives 0 once and then 1 on each later call.
        if (counts.size() > 1) {
            counts.pop_front();
        }
        return value;
    }
    void stop_all_recordings(CreatorAfterStop after) override
    {
        calls_.push_back(after == CreatorAfterStop::paused ? "stop_all" : "stop_all keeping monitoring");
        if (on_stop_all) {
            on_stop_all();
        }
    }
    bool wait_until_recordings_done(double timeout_seconds) override
    {
        // The timeout is cut to whole seconds, so 30.0 is written as "wait 30".
        calls_.push_back("wait " + std::to_string(static_cast<int>(timeout_seconds)));
        if (finished.empty()) {
            return true;
        }
        const bool value = finished.front();
        finished.pop_front();
        return value;
    }

    std::deque<int> counts;     // answers of active_recording_count, the last one repeats
    std::deque<bool> finished;  // answers of wait_until_recordings_done, then true
    // Runs after the call is written down, so what it adds to the list comes behind "stop_all".
    std::function<void()> on_stop_all;

private:
    // Held by reference, so the test's list must outlive this object.
    std::vector<std::string>& calls_;
};

inline SplashServices quick_services(bool update = false)
{
    SplashServices services;
    services.tools_present = []() -> Result<bool> { return true; };
    services.install_tools = [](const InstallProgress&) { return InstallOutcome{true, std::nullopt}; };
    services.report_install_ping = [] {};
    services.check_update = [update](std::string_view current) {
        UpdateInfo info;
        info.update_available = update;
        info.current_version = std::string(current);
        info.latest_version = update ? "2.0.0" : std::string(current);
        return info;
    };
    return services;
}

}  // namespace orvella::gui::ui_test
