#include "core/platform/process.hpp"

#if !defined(_WIN32)

#include <cerrno>
#include <csignal>
#include <exception>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/posix_descriptors.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace orvella::process {
namespace {

// Owns the descriptors and spawn structures of one start, whatever happens.
struct SpawnParts {
    int pipe_read = -1;
    int pipe_write = -1;
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actions_ready = false;
    bool attributes_ready = false;

    SpawnParts() = default;
    SpawnParts(const SpawnParts&) = delete;
    SpawnParts& operator=(const SpawnParts&) = delete;
    SpawnParts(SpawnParts&&) = delete;
    SpawnParts& operator=(SpawnParts&&) = delete;
    ~SpawnParts()
    {
        if (actions_ready) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributes_ready) {
            posix_spawnattr_destroy(&attributes);
        }
        close_fd(pipe_read);
        close_fd(pipe_write);
    }

    static void close_fd(int& fd)
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

int code_of(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED) {
        return info.si_status;
    }
    return -info.si_status;  // CLD_KILLED, CLD_DUMPED
}

// Sets up standard input, output and error and a clean signal state for the child.
Status prepare(SpawnParts& parts, Output output)
{
    if (int err = posix_spawn_file_actions_init(&parts.actions); err != 0) {
        return error_from_errno("Cannot prepare process start", err);
    }
    parts.actions_ready = true;
    if (int err = posix_spawnattr_init(&parts.attributes); err != 0) {
        return error_from_errno("Cannot prepare process start", err);
    }
    parts.attributes_ready = true;

    auto& fa = parts.actions;
    int err = posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (err == 0 && output == Output::Capture) {
        // The pipe is close-on-exec; the copies on 1 and 2 are not.
        err = posix_spawn_file_actions_adddup2(&fa, parts.pipe_write, STDOUT_FILENO);
        if (err == 0) {
            err = posix_spawn_file_actions_adddup2(&fa, parts.pipe_write, STDERR_FILENO);
        }
    } else if (err == 0) {
        err = posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (err == 0) {
            err = posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
        }
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that other code opened without close-on-exec stay with us.
    if (err == 0) {
        err = posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
    }
#endif
    if (err != 0) {
        return error_from_errno("Cannot prepare process start", err);
    }

    // Ignored signals and a blocked mask would carry over into the new program,
    // except a hang-up that the whole program was started to ignore (nohup):
    // an encoder must not be cut off when the terminal goes.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (struct sigaction hangup{}; ::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler == SIG_IGN) {
        sigdelset(&all, SIGHUP);
    }
    err = posix_spawnattr_setsigmask(&parts.attributes, &none);
    if (err == 0) {
        err = posix_spawnattr_setsigdefault(&parts.attributes, &all);
    }
    if (err == 0) {
#if defined(__APPLE__)
        // No closefrom there: only the descriptors the file actions set up reach the child.
        err = posix_spawnattr_setflags(
            &parts.attributes,
            static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_CLOEXEC_DEFAULT));
#else
        err = posix_spawnattr_setflags(&parts.attributes,
                                       static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
#endif
    }
    if (err != 0) {
        return error_from_errno("Cannot prepare process start", err);
    }
    return Ok{};
}

}  // namespace

Result<std::unique_ptr<Child>> Child::spawn(const std::vector<std::string>& argv, Output output)
{
    if (argv.empty() || argv.front().empty()) {
        return Error{"Cannot start a process without a program", std::make_error_code(std::errc::invalid_argument)};
    }
    SpawnParts parts;
    if (output == Output::Capture) {
        int fds[2];
        if (const int err = platform::open_pipe(fds); err != 0) {
            return error_from_errno("Cannot create output pipe", err);
        }
        parts.pipe_read = fds[0];
        parts.pipe_write = fds[1];
    }
    if (auto ready = prepare(parts, output); !ready) {
        return ready.error();
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    if (int err = posix_spawn(&pid, argv.front().c_str(), &parts.actions, &parts.attributes, args.data(), environ);
        err != 0) {
        return error_from_errno("Cannot start " + argv.front(), err);
    }
    SpawnParts::close_fd(parts.pipe_write);

    std::unique_ptr<Child> child(new Child(pid, parts.pipe_read));
    parts.pipe_read = -1;
    try {
        child->reaper_ = std::thread([raw = child.get()] { raw->reap(); });
    } catch (const std::exception& e) {
        // Without a reaper nobody would collect it: end it here.
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        child->ended_ = Ended{-SIGKILL, std::nullopt};
        return Error{std::string("Cannot watch the started process: ") + e.what(), {}};
    }
    if (!enlist(child.get())) {
        // Started in the moment the way out began: dropping it kills it.
        return Error{"Cannot start " + argv.front() + ": the application is closing",
                     std::make_error_code(std::errc::operation_canceled)};
    }
    return child;
}

Child::Child(int pid, int output_fd) : pid_(pid), output_fd_(output_fd) {}

Child::~Child()
{
    delist(this);
    {
        std::lock_guard lock(mutex_);
        if (!ended_) {
            ::kill(pid_, SIGKILL);
        }
    }
    if (reaper_.joinable()) {
        reaper_.join();
    }
    if (output_fd_ >= 0) {
        ::close(output_fd_);
    }
}

void Child::reap() noexcept
{
    // First learn of the exit without collecting it, so that the collection
    // below and every signal (sent under the same lock) exclude each other.
    siginfo_t info{};
    int rc = 0;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (rc == -1 && errno == EINTR);
    const int wait_errno = rc == -1 ? errno : 0;

    std::lock_guard lock(mutex_);
    Ended ended;
    if (rc == -1) {
        ended.error = error_from_errno("Cannot wait for process " + std::to_string(pid_), wait_errno);
    } else {
        siginfo_t done{};
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid_), &done, WEXITED | WNOHANG);
        } while (rc == -1 && errno == EINTR);
        if (rc == -1) {
            ended.error = error_from_errno("Cannot collect process " + std::to_string(pid_), errno);
        } else {
            ended.code = code_of(done.si_pid == pid_ ? done : info);
        }
    }
    ended_ = std::move(ended);
    ended_cv_.notify_all();
}

Status Child::send(int signal)
{
    std::lock_guard lock(mutex_);
    if (ended_) {
        return Ok{};
    }
    if (::kill(pid_, signal) != 0) {
        return error_from_errno("Cannot signal process " + std::to_string(pid_), errno);
    }
    return Ok{};
}

Status Child::terminate()
{
    return send(SIGTERM);
}
Status Child::kill()
{
    return send(SIGKILL);
}

Result<std::string> Child::read_output()
{
    if (output_fd_ < 0) {
        return Error{"The process output is not captured", std::make_error_code(std::errc::bad_file_descriptor)};
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return text;
        } else if (errno != EINTR) {
            return error_from_errno("Cannot read process output", errno);
        }
    }
}

}  // namespace orvella::process

#endif
