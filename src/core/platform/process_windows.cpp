#include "core/platform/process.hpp"

#if defined(_WIN32)

#include <exception>

#include "core/platform/windows_spawn.hpp"

namespace orvella::process {
namespace {

namespace win = platform::win;

// What a child ended by force reports, as SIGTERM and SIGKILL would on POSIX.
constexpr int TERMINATED_CODE = -15;
constexpr int KILLED_CODE = -9;

UINT as_exit_code(int code)
{
    return static_cast<UINT>(code);
}

}  // namespace

Result<std::unique_ptr<Child>> Child::spawn(const std::vector<std::string>& argv, Output output)
{
    if (argv.empty() || argv.front().empty()) {
        return Error{"Cannot start a process without a program", std::make_error_code(std::errc::invalid_argument)};
    }
    auto null_device = win::open_null_device();
    if (!null_device) {
        return null_device.error();
    }
    win::Pipe pipe;
    if (output == Output::Capture) {
        auto made = win::make_pipe(win::ChildEnd::Write);
        if (!made) {
            return made.error();
        }
        pipe = std::move(made).value();
    }
    const HANDLE nul = null_device.value().get();
    const HANDLE out = output == Output::Capture ? pipe.write.get() : nul;
    auto started = win::start_process(argv, {nul, out, out}, nullptr);
    if (!started) {
        return started.error();
    }
    // Only the child's copy is left, so reading ends when the child closes it.
    pipe.write.reset();

    auto& process = started.value().process;
    std::unique_ptr<Child> child(
        new Child(static_cast<int>(started.value().pid), process.release(), pipe.read.release()));
    try {
        child->reaper_ = std::thread([raw = child.get()] { raw->reap(); });
    } catch (const std::exception& e) {
        // Without a reaper nobody would learn of its end: end it here.
        TerminateProcess(child->process_, as_exit_code(KILLED_CODE));
        WaitForSingleObject(child->process_, INFINITE);
        child->ended_ = Ended{KILLED_CODE, std::nullopt};
        return Error{std::string("Cannot watch the started process: ") + e.what(), {}};
    }
    if (!enlist(child.get())) {
        // Started in the moment the way out began: dropping it ends it.
        return Error{"Cannot start " + argv.front() + ": the application is closing",
                     std::make_error_code(std::errc::operation_canceled)};
    }
    return child;
}

Child::Child(int pid, NativeHandle process, NativeHandle output) : pid_(pid), process_(process), output_(output) {}

Child::~Child()
{
    delist(this);
    {
        std::lock_guard lock(mutex_);
        if (!ended_) {
            TerminateProcess(process_, as_exit_code(KILLED_CODE));
        }
    }
    if (reaper_.joinable()) {
        reaper_.join();
    }
    if (output_ != nullptr) {
        CloseHandle(output_);
    }
    CloseHandle(process_);
}

void Child::reap() noexcept
{
    // Unlike POSIX, waiting collects nothing: the process object lives on
    // while process_ is open, so its id cannot be reused. Signals still check
    // ended_ under the lock, so none is sent once the end is known.
    const DWORD waited = WaitForSingleObject(process_, INFINITE);
    const DWORD wait_error = waited == WAIT_OBJECT_0 ? 0 : GetLastError();

    std::lock_guard lock(mutex_);
    Ended ended;
    DWORD code = 0;
    if (waited != WAIT_OBJECT_0) {
        ended.error = win::windows_error("Cannot wait for process " + std::to_string(pid_), wait_error);
    } else if (!GetExitCodeProcess(process_, &code)) {
        ended.error = win::last_error("Cannot collect process " + std::to_string(pid_));
    } else {
        ended.code = static_cast<int>(code);
    }
    ended_ = std::move(ended);
    ended_cv_.notify_all();
}

Status Child::end(bool ask_first, int forced_code)
{
    std::lock_guard lock(mutex_);
    if (ended_) {
        return Ok{};
    }
    if (ask_first && win::ask_to_end(static_cast<DWORD>(pid_))) {
        return Ok{};
    }
    return win::end_process(process_, as_exit_code(forced_code));
}

Status Child::terminate()
{
    return end(true, TERMINATED_CODE);
}
Status Child::kill()
{
    return end(false, KILLED_CODE);
}

Result<std::string> Child::read_output()
{
    if (output_ == nullptr) {
        return Error{"The process output is not captured", std::make_error_code(std::errc::bad_file_descriptor)};
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (ReadFile(output_, buffer, sizeof buffer, &got, nullptr)) {
            text.append(buffer, got);  // 0 bytes is an empty write, not the end
        } else if (GetLastError() == ERROR_BROKEN_PIPE) {
            return text;
        } else {
            return win::last_error("Cannot read process output");
        }
    }
}

}  // namespace orvella::process

#endif
