#include "core/platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/posix_descriptors.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace orvella::process {
namespace {

// Owns the spawn structures of one start, whatever happens.
struct SpawnParts {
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
    }
};

int code_of(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED) {
        return info.si_status;
    }
    return -info.si_status;  // CLD_KILLED, CLD_DUMPED
}

// `target` of the child becomes our `given`, or the null device.
int add_stream(posix_spawn_file_actions_t& actions, int target, const std::optional<int>& given, int null_mode)
{
    // The descriptors given are close-on-exec; the copies dup2 makes are not.
    return given ? posix_spawn_file_actions_adddup2(&actions, *given, target)
                 : posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_mode, 0);
}

// Sets up standard input, output and error and a clean signal state for the child.
Status prepare(SpawnParts& parts, const SpawnOptions& options)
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
    int err = add_stream(fa, STDIN_FILENO, options.input, O_RDONLY);
    if (err == 0) {
        err = add_stream(fa, STDOUT_FILENO, options.output, O_WRONLY);
    }
    if (err == 0) {
        err = add_stream(fa, STDERR_FILENO, options.error, O_WRONLY);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that other code opened without close-on-exec (a
    // recording's pipe, say) stay with us.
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

// Our environment with the changes asked for, as "NAME=value" entries.
std::vector<std::string> child_environment(const SpawnOptions& options)
{
    const auto replaced = [&options](std::string_view name) {
        return std::find(options.unset_env.begin(), options.unset_env.end(), name) != options.unset_env.end() ||
               std::any_of(options.set_env.begin(), options.set_env.end(),
                           [name](const auto& entry) { return entry.first == name; });
    };
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!replaced(text.substr(0, text.find('=')))) {
            env.emplace_back(text);
        }
    }
    for (const auto& [name, value] : options.set_env) {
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

}  // namespace

Result<std::unique_ptr<Child>> Child::spawn(const std::vector<std::string>& argv, Output output)
{
    if (output == Output::Discard) {
        return spawn(argv, SpawnOptions{});
    }
    int fds[2];
    if (const int err = platform::open_pipe(fds); err != 0) {
        return error_from_errno("Cannot create output pipe", err);
    }
    platform::Fd read_end(fds[0]);
    platform::Fd write_end(fds[1]);
    SpawnOptions options;
    options.output = write_end.get();
    options.error = write_end.get();
    auto child = spawn(argv, options);
    // Only the child's copies are left, so reading ends when the child closes them.
    write_end.reset();
    if (child) {
        child.value()->output_fd_ = read_end.release();
    }
    return child;
}

Result<std::unique_ptr<Child>> Child::spawn(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    if (argv.empty() || argv.front().empty()) {
        return Error{"Cannot start a process without a program", std::make_error_code(std::errc::invalid_argument)};
    }
    SpawnParts parts;
    if (auto ready = prepare(parts, options); !ready) {
        return ready.error();
    }

    std::vector<std::string> arg_texts = argv;
    std::vector<char*> args = c_strings(arg_texts);
    std::vector<std::string> env_texts;
    std::vector<char*> env_entries;
    char** env = environ;
    if (!options.set_env.empty() || !options.unset_env.empty()) {
        env_texts = child_environment(options);
        env_entries = c_strings(env_texts);
        env = env_entries.data();
    }

    pid_t pid = -1;
    if (int err = posix_spawn(&pid, argv.front().c_str(), &parts.actions, &parts.attributes, args.data(), env);
        err != 0) {
        return error_from_errno("Cannot start " + argv.front(), err);
    }

    std::unique_ptr<Child> child(new Child(pid, -1));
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
