#pragma once

#include <optional>

namespace orvella::gui {

// What the Settings screen tells the monitor: a new live-check interval or
// ceiling on requests per second, and
// that the recordings folder now comes from the settings again.
class SettingsMonitor {
public:
    SettingsMonitor() = default;
    SettingsMonitor(const SettingsMonitor&) = delete;
    SettingsMonitor& operator=(const SettingsMonitor&) = delete;
    virtual ~SettingsMonitor() = default;

    virtual void set_poll_interval(int seconds) = 0;
    virtual void set_request_ceiling(int requests_per_second) = 0;
    virtual void clear_recordings_dir_override() = 0;
};

// Adapts a monitor that has `set_poll_interval(int)`, `set_request_ceiling(int)` and
// `set_recordings_dir_override(optional path)`, without deriving from this.
template <class Monitor> class SettingsMonitorFor final : public SettingsMonitor {
public:
    explicit SettingsMonitorFor(Monitor& monitor) : monitor_(monitor) {}

    void set_poll_interval(int seconds) override { monitor_.set_poll_interval(seconds); }
    void set_request_ceiling(int requests_per_second) override { monitor_.set_request_ceiling(requests_per_second); }
    void clear_recordings_dir_override() override { monitor_.set_recordings_dir_override(std::nullopt); }

private:
    Monitor& monitor_;
};

}  // namespace orvella::gui
