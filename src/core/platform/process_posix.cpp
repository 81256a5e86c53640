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

#if defined(__linux__)
#include <sys/prctl.h>
#endif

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

// A hang-up the whole program was started to ignore (nohup) stays ignored
// in its children: an encoder must not be cut off when the terminal goes.
bool hangup_ignored()
{
    struct sigaction hangup {};
    return ::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler == SIG_IGN;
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
    if (hangup_ignored()) {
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

#if defined(__linux__)

// The child's side of fork_ending_with_us: only async-signal-safe calls, as
// the other threads of this process may hold any lock at the fork.
[[noreturn]] void become_child(const char* program, char* const* args, char* const* env, pid_t parent,
                               const int (&streams)[3], bool keep_hangup_ignored, int report)
{
    // The signal comes when the thread that forked ends; it waits for us.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
        ::_exit(127);
    }
    // Lifted above 2 first, so that no target overwrites a source.
    int lifted[3];
    for (int i = 0; i < 3; ++i) {
        lifted[i] = ::fcntl(streams[i], F_DUPFD_CLOEXEC, 3);
        if (lifted[i] < 0) {
            const int error = errno;
            [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
            ::_exit(127);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (::dup2(lifted[i], i) < 0) {
            const int error = errno;
            [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
            ::_exit(127);
        }
    }
    // Nothing of ours but the three streams reaches the program.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        const long most = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (most > 0 ? most : 1024); ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP && !(number == SIGHUP && keep_hangup_ignored)) {
            ::sigaction(number, &default_action, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, args, env);
    const int error = errno;
    [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// posix_spawn has no step that runs in the child, and the parent-death
// signal can only be asked for there, between fork and exec.
Result<pid_t> fork_ending_with_us(const std::string& program, char* const* args, char* const* env,
                                  const SpawnOptions& options)
{
    platform::Fd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    platform::Fd null_output(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_input.get() < 0 || null_output.get() < 0) {
        return error_from_errno("Cannot prepare process start", errno);
    }
    const int streams[3]{options.input.value_or(null_input.get()), options.output.value_or(null_output.get()),
                         options.error.value_or(null_output.get())};
    int report[2];
    if (const int err = platform::open_pipe(report); err != 0) {
        return error_from_errno("Cannot prepare process start", err);
    }
    platform::Fd report_read(report[0]);
    platform::Fd report_write(report[1]);
    const bool keep_hangup_ignored = hangup_ignored();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return error_from_errno("Cannot start " + program, errno);
    }
    if (pid == 0) {
        become_child(program.c_str(), args, env, parent, streams, keep_hangup_ignored, report_write.get());
    }
    report_write.reset();
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_read.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        return error_from_errno("Cannot start " + program, child_error);
    }
    return pid;
}

#endif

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

Result<std::unique_ptr<Child>> Child::spawn(const std::vector<std::string>& argv, Output output, Lifetime lifetime)
{
    if (output == Output::Discard) {
        SpawnOptions options;
        options.lifetime = lifetime;
        return spawn(argv, options);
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
    options.lifetime = lifetime;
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
#if defined(__linux__)
    if (options.lifetime == Lifetime::EndsWithUs) {
        auto forked = fork_ending_with_us(argv.front(), args.data(), env, options);
        if (!forked) {
            return forked.error();
        }
        pid = forked.value();
    }
#endif
    if (pid == -1) {
        SpawnParts parts;
        if (auto ready = prepare(parts, options); !ready) {
            return ready.error();
        }
        if (int err = posix_spawn(&pid, argv.front().c_str(), &parts.actions, &parts.attributes, args.data(), env);
            err != 0) {
            return error_from_errno("Cannot start " + argv.front(), err);
        }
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

Result<std::string> Child::read_output(std::size_t limit)
{
    if (output_fd_ < 0) {
        return Error{"The process output is not captured", std::make_error_code(std::errc::bad_file_descriptor)};
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
        if (got > 0) {
            // Read on past the limit, so the child is never left blocked on a full pipe.
            text.append(buffer, std::min(static_cast<std::size_t>(got), limit - std::min(limit, text.size())));
        } else if (got == 0) {
            return text;
        } else if (errno != EINTR) {
            return error_from_errno("Cannot read process output", errno);
        }
    }
}

}  // namespace orvella::process
