#pragma once

#include <functional>

namespace orvella::gui {

// The one way onto the user-interface thread: queues `work` behind the events
// already waiting and returns at once, from any thread. Work posted while no
// application exists, or after the event loop has ended, never runs.
// Exceptions thrown by `work` are logged and dropped. False when nothing
// was queued (no application, or empty work).
bool post_to_ui(std::function<void()> work);

// Runs, now and on the calling (user-interface) thread, the work posted with
// post_to_ui so far; nothing else that waits in the queue.
void run_posted_work();

// Lets pending polish, layout and paint requests run now, on the calling
// (user-interface) thread, without touching input, timers or posted work.
void process_idle_work();

}  // namespace orvella::gui
