#pragma once

#include <chrono>
#include <functional>

#include "core/monitor/monitor_control.hpp"

namespace orvella {

// How a program that records ends: the desktop application when its window
// closes, the service at SIGTERM.
struct QuitOptions {
    // The bounded wait for the recordings to be saved.
    double wait_seconds = 30.0;
    // After a wait that ran out: how long the tools still running get
    // between the request to end and the kill, and how long their jobs then
    // get to keep the capture and clean up.
    std::chrono::milliseconds leftover_grace{3000};
    double after_leftovers_wait_seconds = 5.0;
    // The creators of the stopped recordings: paused by the desktop's quit.
    CreatorAfterStop stopped_creators = CreatorAfterStop::paused;
    // Runs once the recordings were told to stop, before the wait (the
    // window shows "Stopping…" then). Optional.
    std::function<void()> before_wait;
    // Ends the tools still running and gives how many there were; every
    // child of this process (process::end_all_children) unless replaced.
    std::function<int(std::chrono::milliseconds grace)> end_leftover_children;
};

// The quit's steps, in order: the monitor's stop (no recording begins from
// then on); with recordings in progress, every one told to stop (their
// creators are paused unless `stopped_creators` says otherwise), `before_wait`, the bounded wait; when that runs out,
// the tools still running are ended ("Ended {n} tool process(es) still
// running at shutdown") and their jobs get a last short wait. True when
// every recording was saved within the first wait.
bool stop_recordings_for_quit(MonitorControl& monitor, const QuitOptions& options = {});

}  // namespace orvella
