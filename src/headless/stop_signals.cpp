/*
 * Turns the system's requests to end into a blocking wait that returns the request's name. On
 * Windows a console handler, called on a thread of its own, notes the first request and sets an
 * event that wait() sleeps on. Elsewhere the signals are blocked and wait() takes one with
 * sigwait, so nothing runs inside a signal handler. The order is install(), wait(), then
 * let_second_interrupt_end().
 */
#include "headless/stop_signals.hpp"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>

#include <cerrno>
#include <csignal>
#endif

namespace orvella::headless {

#if defined(_WIN32)

namespace {

// Set by the console's handler thread, waited for by wait().
HANDLE g_requested = nullptr;
// -1 means no request yet; 0 would not do, as it is the value of CTRL_C_EVENT.
volatile LONG g_kind = -1;

BOOL WINAPI on_console_event(DWORD kind)
{
    switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Only the first request replaces -1: Ctrl+C followed by Ctrl+Break still reads as Ctrl+C.
        // The kind is stored before the event is set, so wait() finds it on waking.
        InterlockedCompareExchange(&g_kind, static_cast<LONG>(kind), -1);
        SetEvent(g_requested);
        // Returning from a close, logoff or shutdown event ends the process:
        // the stop gets the time the system allows (a few seconds).
        if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) {
            Sleep(INFINITE);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

// Empty, because a console handler is given no context pointer: what it shares with wait() has to
// be global.
struct StopSignals::State {};

std::unique_ptr<StopSignals> StopSignals::install()
{
    // Manual reset, and initially unset: a request that comes before wait() is kept, and wait()
    // then returns at once.
    g_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    return std::unique_ptr<StopSignals>(new StopSignals(std::make_unique<State>()));
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

const char* StopSignals::wait()
{
    WaitForSingleObject(g_requested, INFINITE);
    switch (g_kind) {
    case CTRL_C_EVENT:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT:
        return "Ctrl+Break";
    default:
        return "Console close";
    }
}

void StopSignals::let_second_interrupt_end()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

#else

struct StopSignals::State {
    sigset_t waited{};
};

// A blocked signal stays pending, so one that arrives between install() and wait() is not lost.
std::unique_ptr<StopSignals> StopSignals::install()
{
    auto state = std::make_unique<State>();
    sigemptyset(&state->waited);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        // Ignored at start (nohup): stays ignored, here and in ffmpeg.
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&state->waited, number);
    }
    ::pthread_sigmask(SIG_BLOCK, &state->waited, nullptr);
    return std::unique_ptr<StopSignals>(new StopSignals(std::move(state)));
}

// Defined here because unique_ptr needs the complete State to delete it. The signal mask stays as
// install() left it.
StopSignals::~StopSignals() = default;

const char* StopSignals::wait()
{
    for (;;) {
        int number = 0;
        if (::sigwait(&state_->waited, &number) != 0) {
            continue;
        }
        switch (number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            continue;
        }
    }
}

void StopSignals::let_second_interrupt_end()
{
    // SIGINT is not in the set when install() found it ignored; restoring its default action would
    // undo that.
    if (sigismember(&state_->waited, SIGINT) != 1) {
        return;
    }
    // Only this thread takes it from now on, with its default action.
    ::signal(SIGINT, SIG_DFL);
    sigset_t interrupt{};
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
}

#endif

StopSignals::StopSignals(std::unique_ptr<State> state) : state_(std::move(state)) {}

}  // namespace orvella::headless
