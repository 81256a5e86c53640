#pragma once

#include <type_traits>

namespace orvella {

// What becomes of a creator whose recording is stopped: the desktop's quit
// pauses it (it starts paused at the next launch); a service stopped by the
// system leaves its monitoring as it was.
enum class CreatorAfterStop { paused, monitored };

// What start-up and shutdown need from the monitor: start the loop, ask it to
// stop, and stop and wait for the recordings in progress.
class MonitorControl {
public:
    MonitorControl() = default;
    MonitorControl(const MonitorControl&) = delete;
    MonitorControl& operator=(const MonitorControl&) = delete;
    virtual ~MonitorControl() = default;

    // Starts the background loop; a running loop is left alone.
    virtual void start() = 0;
    // Asks the loop to end and to start no new recording; does not wait.
    virtual void stop() = 0;
    [[nodiscard]] virtual int active_recording_count() = 0;
    // Tells every recording to stop, all at once; its creator is then as `after` says.
    virtual void stop_all_recordings(CreatorAfterStop after) = 0;
    // True when every recording finished within the time-out.
    virtual bool wait_until_recordings_done(double timeout_seconds) = 0;
};

// Adapts any monitor with these five operations, whatever their exact return
// types, without it having to derive from MonitorControl.
template <class Monitor> class MonitorControlFor final : public MonitorControl {
public:
    explicit MonitorControlFor(Monitor& monitor) : monitor_(monitor) {}

    void start() override { monitor_.start(); }
    void stop() override { monitor_.stop(); }
    int active_recording_count() override { return static_cast<int>(monitor_.active_recording_count()); }
    void stop_all_recordings(CreatorAfterStop after) override { monitor_.stop_all_recordings(after); }
    bool wait_until_recordings_done(double timeout_seconds) override
    {
        if constexpr (std::is_void_v<decltype(monitor_.wait_until_recordings_done(timeout_seconds))>) {
            monitor_.wait_until_recordings_done(timeout_seconds);
            return true;
        } else {
            return static_cast<bool>(monitor_.wait_until_recordings_done(timeout_seconds));
        }
    }

private:
    Monitor& monitor_;
};

}  // namespace orvella
