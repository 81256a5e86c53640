#pragma once

#include "headless/stop_signals.hpp"

namespace orvella::headless {

// `run`: the monitor and its recordings in the foreground, until a request
// to end (see StopSignals). In order: logging to standard error in the
// application's line form; the data folder and its one-copy lock (refused,
// exit status 1, while the desktop application or another service holds
// it); the services built as the desktop builds them; the encoder tools
// looked for (installed on Windows and macOS); the monitor's loop with the
// status file and the watch for other processes' changes. At the request:
// the desktop's quit steps (monitor stop, every recording stopped, at most
// 30 s for them to be saved, tools still running ended) except that their
// creators stay monitored, the status file removed, the lock let go; exit
// status 0.
//
// `signals` must have been installed before any thread started.
int run_service(StopSignals& signals);

}  // namespace orvella::headless
