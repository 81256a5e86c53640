#include "gui/quit_signals.hpp"

#include <array>
#include <atomic>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

#include "core/platform/posix_descriptors.hpp"
#endif

namespace orvella::gui {

#if defined(_WIN32)

struct QuitSignalWatcher::State {};

std::unique_ptr<QuitSignalWatcher> QuitSignalWatcher::install(Handler)
{
    return nullptr;
}

const char* quit_signal_name(int)
{
    return "signal";
}

#else

namespace {

constexpr std::array<int, 3> WATCHED{SIGTERM, SIGHUP, SIGINT};

// The write end of the watcher's socket, read by the signal handler; -1 while
// no watcher is installed. A lock-free atomic is safe to read there.
std::atomic<int> g_signal_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void forward_quit_signal(int number)
{
    const int saved = errno;
    const int fd = g_signal_fd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        // Non-blocking: a full socket already holds a request to quit. send,
        // not write: a descriptor closed meanwhile (the watcher going away)
        // neither raises SIGPIPE nor takes the byte if its number was reused.
        [[maybe_unused]] const auto sent = ::send(fd, &byte, 1, MSG_DONTWAIT | platform::NO_SIGPIPE_FLAG);
    }
    errno = saved;
}

bool set_non_blocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

struct QuitSignalWatcher::State {
    Handler on_signal;
    std::array<int, 2> fds{-1, -1};
    std::array<struct sigaction, WATCHED.size()> previous{};
    std::array<bool, WATCHED.size()> replaced{};
    std::unique_ptr<QSocketNotifier> notifier;

    ~State()
    {
        for (std::size_t i = 0; i < WATCHED.size(); ++i) {
            if (replaced[i]) {
                ::sigaction(WATCHED[i], &previous[i], nullptr);
            }
        }
        g_signal_fd.store(-1);
        notifier.reset();
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void drain()
    {
        std::array<unsigned char, 16> bytes{};
        ssize_t got = 0;
        while ((got = ::read(fds[0], bytes.data(), bytes.size())) > 0) {
            for (ssize_t i = 0; i < got; ++i) {
                on_signal(bytes[static_cast<std::size_t>(i)]);
            }
        }
    }
};

std::unique_ptr<QuitSignalWatcher> QuitSignalWatcher::install(Handler on_signal)
{
    if (!on_signal || g_signal_fd.load() >= 0) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->on_signal = std::move(on_signal);
    if (platform::open_socket_pair(state->fds.data()) != 0 || !set_non_blocking(state->fds[0]) ||
        !set_non_blocking(state->fds[1])) {
        return nullptr;
    }
    State* raw = state.get();
    state->notifier = std::make_unique<QSocketNotifier>(state->fds[0], QSocketNotifier::Read);
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, state->notifier.get(),
                     [raw] { raw->drain(); });
    g_signal_fd.store(state->fds[1]);

    for (std::size_t i = 0; i < WATCHED.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = forward_quit_signal;
        sigemptyset(&action.sa_mask);
        // Ctrl+C is caught once, so that a second one still ends a quit that
        // hangs. A hang-up comes twice when a terminal closes (from the shell,
        // then from the kernel), and both it and SIGTERM stay caught.
        action.sa_flags = SA_RESTART | (WATCHED[i] == SIGINT ? SA_RESETHAND : 0);
        struct sigaction previous {};
        if (::sigaction(WATCHED[i], nullptr, &previous) != 0) {
            continue;
        }
        // A signal the program was started to ignore (nohup) stays ignored.
        if (previous.sa_handler == SIG_IGN) {
            continue;
        }
        if (::sigaction(WATCHED[i], &action, &state->previous[i]) == 0) {
            state->replaced[i] = true;
        }
    }
    return std::unique_ptr<QuitSignalWatcher>(new QuitSignalWatcher(std::move(state)));
}

const char* quit_signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    default:
        return "signal";
    }
}

#endif

QuitSignalWatcher::QuitSignalWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

QuitSignalWatcher::~QuitSignalWatcher() = default;

}  // namespace orvella::gui
