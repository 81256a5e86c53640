#include "core/platform/windows_spawn.hpp"

#include <algorithm>
#include <climits>
#include <mutex>
#include <system_error>

#include "core/platform/windows_command_line.hpp"

namespace orvella::platform::win {
namespace {

// Ends the attribute list's life on every path out of start_process.
class AttributeList final {
public:
    explicit AttributeList(DWORD count)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (InitializeProcThreadAttributeList(list, count, 0, &size)) {
            list_ = list;
        }
    }
    ~AttributeList()
    {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
        }
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

Error windows_error(const std::string& what, DWORD code)
{
    return error_from_code(what, std::error_code(static_cast<int>(code), std::system_category()));
}

Result<std::wstring> to_wide(std::string_view utf8)
{
    if (utf8.empty()) {
        return std::wstring();
    }
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        return Error{"Text too long to convert", std::make_error_code(std::errc::value_too_large)};
    }
    const int length = static_cast<int>(utf8.size());
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (size <= 0) {
        return last_error("Text is not valid UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), size);
    return wide;
}

std::string to_utf8(std::wstring_view wide)
{
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), size, nullptr, nullptr);
    }
    return out;
}

Result<Handle> open_null_device()
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!device) {
        return last_error("Cannot open the null device");
    }
    return device;
}

Result<Pipe> make_pipe(ChildEnd child_end)
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) {
        return last_error("Cannot create a pipe");
    }
    Pipe pipe{Handle(read), Handle(write)};
    const HANDLE childs = child_end == ChildEnd::Read ? read : write;
    if (!SetHandleInformation(childs, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return last_error("Cannot create a pipe");
    }
    return pipe;
}

Result<Started> start_process(const std::vector<std::string>& argv, const StdHandles& std_handles, wchar_t* environment)
{
    auto line = windows_command_line(argv);
    if (!line) {
        return line.error();
    }
    auto program = to_wide(argv.front());
    if (!program) {
        return program.error();
    }
    auto command = to_wide(line.value());
    if (!command) {
        return command.error();
    }

    // A handle listed twice makes CreateProcessW fail, and output and error
    // are often the same one.
    std::vector<HANDLE> inherited;
    for (const HANDLE handle : {std_handles.input, std_handles.output, std_handles.error}) {
        if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    AttributeList attributes(1);
    if (attributes.get() == nullptr) {
        return last_error("Cannot prepare process start");
    }
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return last_error("Cannot prepare process start");
    }

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = std_handles.input;
    info.StartupInfo.hStdOutput = std_handles.output;
    info.StartupInfo.hStdError = std_handles.error;
    info.lpAttributeList = attributes.get();
    const DWORD flags =
        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    PROCESS_INFORMATION process{};
    // The command line must be writable: CreateProcessW may change it in place.
    if (!CreateProcessW(program.value().c_str(), command.value().data(), nullptr, nullptr, TRUE, flags, environment,
                        nullptr, &info.StartupInfo, &process)) {
        return last_error("Cannot start " + argv.front());
    }
    CloseHandle(process.hThread);
    return Started{Handle(process.hProcess), process.dwProcessId};
}

// A console program cannot be sent SIGTERM; Ctrl-Break is the nearest thing,
// and ffmpeg and curl end cleanly on it (ffmpeg still finishes its output).
// The event only reaches processes on the sender's console, and a child
// started with CREATE_NO_WINDOW has a hidden console of its own, so we attach
// to that console just for the sending. The child leads its own process
// group, so the event goes to it (and what it started), never to us. A
// process has one console at most, hence the lock; a process that has a
// console of its own cannot attach, and the caller falls back to
// TerminateProcess.
bool ask_to_end(DWORD pid)
{
    static std::mutex console_mutex;
    std::lock_guard lock(console_mutex);
    if (!AttachConsole(pid)) {
        return false;
    }
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid) != FALSE;
    FreeConsole();
    return sent;
}

Status end_process(HANDLE process, UINT exit_code)
{
    if (TerminateProcess(process, exit_code)) {
        return Ok{};
    }
    const DWORD error = GetLastError();
    // It ended by itself a moment ago and fails with access denied: fine.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        return Ok{};
    }
    return windows_error("Cannot end process " + std::to_string(GetProcessId(process)), error);
}

}  // namespace orvella::platform::win
