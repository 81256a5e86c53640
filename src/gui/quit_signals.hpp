#pragma once

#include <functional>
#include <memory>

namespace orvella::gui {

// Turns the signals that ask a program to end (SIGTERM at a logout or a
// shutdown, SIGHUP when its terminal goes, SIGINT from Ctrl+C) into a call on
// the user-interface thread, so that recordings are saved as at a quit.
// SIGINT is caught once: a second Ctrl+C ends the process at once.
class QuitSignalWatcher final {
public:
    using Handler = std::function<void(int signal_number)>;

    // Null where the platform has no such signals, when another watcher is
    // installed, or when the signals cannot be caught.
    static std::unique_ptr<QuitSignalWatcher> install(Handler on_signal);

    // Puts the earlier dispositions back.
    ~QuitSignalWatcher();
    QuitSignalWatcher(const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;

private:
    struct State;
    explicit QuitSignalWatcher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// "SIGTERM", "SIGHUP" or "SIGINT"; "signal" for any other.
const char* quit_signal_name(int signal_number);

}  // namespace orvella::gui
