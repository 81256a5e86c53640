#include "core/platform/process.hpp"

#include <cwchar>
#include <exception>

#include "core/platform/windows_environment.hpp"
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

// Our environment with the changes asked for, as the UTF-16 block CreateProcessW takes.
Result<std::wstring> child_environment(const SpawnOptions& options)
{
    std::vector<std::string> ours;
    if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            ours.push_back(win::to_utf8(entry));
        }
        FreeEnvironmentStringsW(block);
    }
    return win::to_wide(
        platform::windows_environment_block(platform::windows_environment(ours, options.set_env, options.unset_env)));
}

}  // namespace

Result<std::unique_ptr<Child>> Child::spawn(const std::vector<std::string>& argv, Output output)
{
    if (output == Output::Discard) {
        return spawn(argv, SpawnOptions{});
    }
    auto made = win::make_pipe(win::ChildEnd::Write);
    if (!made) {
        return made.error();
    }
    win::Pipe pipe = std::move(made).value();
    SpawnOptions options;
    options.output = pipe.write.get();
    options.error = pipe.write.get();
    auto child = spawn(argv, options);
    // Only the child's copy is left, so reading ends when the child closes it.
    pipe.write.reset();
    if (child) {
        child.value()->output_ = pipe.read.release();
    }
    return child;
}

Result<std::unique_ptr<Child>> Child::spawn(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    if (argv.empty() || argv.front().empty()) {
        return Error{"Cannot start a process without a program", std::make_error_code(std::errc::invalid_argument)};
    }
    auto null_device = win::open_null_device();
    if (!null_device) {
        return null_device.error();
    }
    std::wstring environment;
    wchar_t* block = nullptr;  // ours
    if (!options.set_env.empty() || !options.unset_env.empty()) {
        auto changed = child_environment(options);
        if (!changed) {
            return changed.error();
        }
        environment = std::move(changed).value();
        block = environment.data();
    }
    const HANDLE nul = null_device.value().get();
    const win::StdHandles handles{options.input.value_or(nul), options.output.value_or(nul),
                                  options.error.value_or(nul)};
    auto started = win::start_process(argv, handles, block);
    if (!started) {
        return started.error();
    }

    auto& process = started.value().process;
    std::unique_ptr<Child> child(new Child(static_cast<int>(started.value().pid), process.release(), nullptr));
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
