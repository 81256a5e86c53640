#pragma once

#include <memory>

namespace orvella::headless {

// The requests to end that `run` obeys: SIGTERM (a service manager, a
// shutdown), SIGINT (Ctrl+C) and SIGHUP (the terminal or the SSH
// connection went away), all taken as "stop and save, then exit 0", as the
// desktop application takes them; on Windows, Ctrl+C, Ctrl+Break and the
// console closing. A signal the program was started to ignore (nohup)
// stays ignored.
class StopSignals final {
public:
    // Before any thread starts: the signals are then held back in every
    // thread (and so in every thread started later) until wait() takes one.
    // Child processes start with none held back.
    static std::unique_ptr<StopSignals> install();

    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Blocks until a request to end arrives; its name ("SIGTERM", ...).
    const char* wait();
    // After the first request: a second Ctrl+C ends the program at once, for
    // a stop that hangs.
    void let_second_interrupt_end();

    struct State;

private:
    explicit StopSignals(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orvella::headless
