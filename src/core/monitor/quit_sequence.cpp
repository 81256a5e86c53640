#include "core/monitor/quit_sequence.hpp"

#include "core/platform/process.hpp"
#include "core/services/logging.hpp"

namespace orvella {

bool stop_recordings_for_quit(MonitorControl& monitor, const QuitOptions& options)
{
    // Stop first, so that no recording can begin during the wait.
    monitor.stop();
    if (monitor.active_recording_count() == 0) {
        return true;
    }
    monitor.stop_all_recordings(options.stopped_creators);
    if (options.before_wait) {
        options.before_wait();
    }
    if (monitor.wait_until_recordings_done(options.wait_seconds)) {
        return true;
    }
    // A remux left running would finish an MP4 after the program has gone,
    // beside the capture it came from, and nothing would list it. Ended
    // here, its job keeps the capture, removes the partial MP4 and says so
    // in the log, given a moment to do that.
    const auto end = options.end_leftover_children ? options.end_leftover_children : process::end_all_children;
    const int ended = end(options.leftover_grace);
    if (ended > 0) {
        logging::get_logger("app")->warn("Ended {} tool process(es) still running at shutdown", ended);
    }
    monitor.wait_until_recordings_done(options.after_leftovers_wait_seconds);
    return false;
}

}  // namespace orvella
