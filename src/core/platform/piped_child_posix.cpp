#include "core/platform/piped_child.hpp"

#if !defined(_WIN32)

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/posix_descriptors.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace orvella::platform {
namespace {

constexpr std::size_t MAX_ERROR_BYTES = std::size_t{64} * 1024;

class Fd final {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

std::vector<std::string> child_environment(const PipedRun& run)
{
    const auto replaced = [&run](std::string_view name) {
        return std::find(run.unset_env.begin(), run.unset_env.end(), name) != run.unset_env.end() ||
               std::any_of(run.set_env.begin(), run.set_env.end(),
                           [name](const auto& entry) { return entry.first == name; });
    };
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!replaced(text.substr(0, text.find('=')))) {
            env.emplace_back(text);
        }
    }
    for (const auto& [name, value] : run.set_env) {
        std::string entry = name;
        entry.append("=").append(value);
        env.push_back(std::move(entry));
    }
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& items)
{
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& item : items) {
        out.push_back(item.data());
    }
    out.push_back(nullptr);
    return out;
}

int exit_code_of(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Waits for the child up to `limit`; absent when it is still running.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // A child that has just closed its outputs is usually a moment from its
    // end, so poll quickly at first and back off.
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return exit_code_of(status);
        }
        if (done < 0 && errno != EINTR) {
            return -1;  // already reaped elsewhere: nothing left to wait for
        }
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

int stop_child(pid_t pid)
{
    ::kill(pid, SIGTERM);
    if (auto code = wait_for(pid, std::chrono::milliseconds(1000))) {
        return *code;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_code_of(status);
}

void set_nonblocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

Result<PipedOutput> run_piped(const PipedRun& run)
{
    if (run.argv.empty()) {
        return Error{"no program to run"};
    }
    // Standard input is a socket so that writing to a child that has already
    // gone fails with EPIPE instead of raising SIGPIPE in this process.
    int in_pair[2];
    if (const int err = open_socket_pair(in_pair); err != 0) {
        return error_from_errno("cannot create a pipe", err);
    }
    Fd in_parent(in_pair[0]);
    Fd in_child(in_pair[1]);
    int out_pair[2];
    if (const int err = open_pipe(out_pair); err != 0) {
        return error_from_errno("cannot create a pipe", err);
    }
    Fd out_parent(out_pair[0]);
    Fd out_child(out_pair[1]);
    int err_pair[2];
    if (const int err = open_pipe(err_pair); err != 0) {
        return error_from_errno("cannot create a pipe", err);
    }
    Fd err_parent(err_pair[0]);
    Fd err_child(err_pair[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_child.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_child.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_child.get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that other threads opened without close-on-exec (a
    // recording's pipe, say) must not keep this child's peers waiting.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
#if defined(__APPLE__)
    // Only the three descriptors set up above reach the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
#endif

    std::vector<std::string> args = run.argv;
    std::vector<std::string> env = child_environment(run);
    auto argv = c_strings(args);
    auto envp = c_strings(env);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args.front().c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return error_from_errno("cannot start " + run.argv.front(), spawned);
    }
    in_child.reset();
    out_child.reset();
    err_child.reset();
    set_nonblocking(in_parent.get());
    set_nonblocking(out_parent.get());
    set_nonblocking(err_parent.get());

    PipedOutput output;
    std::size_t written = 0;
    if (run.input.empty()) {
        in_parent.reset();
    }
    bool timed_out = false;
    bool too_large = false;
    const auto end = std::chrono::steady_clock::now() + run.deadline;
    char buffer[65536];
    while (out_parent.get() >= 0 || err_parent.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        const auto watch = [&](const Fd& fd, short events) {
            if (fd.get() >= 0) {
                fds[count++] = pollfd{fd.get(), events, 0};
            }
        };
        watch(in_parent, POLLOUT);
        watch(out_parent, POLLIN);
        watch(err_parent, POLLIN);
        const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            stop_child(pid);
            return error_from_errno("cannot wait for " + run.argv.front(), errno);
        }
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == in_parent.get()) {
                const ssize_t n =
                    ::send(in_parent.get(), run.input.data() + written, run.input.size() - written, NO_SIGPIPE_FLAG);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                }
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == run.input.size()) {
                    in_parent.reset();  // end of input, or the child stopped reading
                }
                continue;
            }
            Fd& source = fds[i].fd == out_parent.get() ? out_parent : err_parent;
            const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
            if (n > 0) {
                if (&source == &out_parent) {
                    output.out.append(buffer, static_cast<std::size_t>(n));
                    if (output.out.size() > run.max_output) {
                        too_large = true;
                    }
                } else {
                    output.err.append(buffer, static_cast<std::size_t>(n));
                    if (output.err.size() > MAX_ERROR_BYTES) {
                        output.err.erase(0, output.err.size() - MAX_ERROR_BYTES);
                    }
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                source.reset();
            }
        }
        if (too_large) {
            break;
        }
    }
    in_parent.reset();
    if (timed_out || too_large) {
        stop_child(pid);
        if (too_large) {
            return Error{run.argv.front() + " wrote more than " + std::to_string(run.max_output) + " bytes"};
        }
        return Error{run.argv.front() + " did not finish within " + std::to_string(run.deadline.count()) + " ms"};
    }
    // Both outputs are closed; the child is ending. Give it what is left of the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (auto code = wait_for(pid, std::max(left, std::chrono::milliseconds(0)))) {
        output.exit_code = *code;
        return output;
    }
    stop_child(pid);
    return Error{run.argv.front() + " did not finish within " + std::to_string(run.deadline.count()) + " ms"};
}

}  // namespace orvella::platform

#endif
