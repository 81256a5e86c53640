#pragma once

// Starting and stopping child processes on Windows, shared by the process
// module and the piped child. Only for Windows builds.
#if defined(_WIN32)

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace orvella::platform::win {

// Owns one kernel handle.
class Handle final {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    [[nodiscard]] HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset()
    {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

// The failure of a Windows call, with its system error code.
Error windows_error(const std::string& what, DWORD code);
inline Error last_error(const std::string& what)
{
    return windows_error(what, GetLastError());
}

// Fails on text that is not valid UTF-8. NUL characters are kept.
Result<std::wstring> to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The null device, open for reading and writing, inheritable.
Result<Handle> open_null_device();

// An anonymous pipe; only the end that the child gets is inheritable.
enum class ChildEnd { Read, Write };
struct Pipe {
    Handle read;
    Handle write;
};
Result<Pipe> make_pipe(ChildEnd child_end);

struct StdHandles {
    HANDLE input;
    HANDLE output;
    HANDLE error;
};

struct Started {
    Handle process;
    DWORD pid = 0;
};

// Starts argv[0] (a path; the search path is not consulted) with the
// arguments quoted for its C runtime, no shell and no console window. The
// three standard handles must be inheritable; they are the only handles the
// child inherits, whatever else in this process is inheritable at the time.
// The child leads a process group of its own, so that ask_to_end reaches it
// alone. `environment` is a UTF-16 block, or null for ours.
Result<Started> start_process(const std::vector<std::string>& argv, const StdHandles& std_handles,
                              wchar_t* environment);

// Sends Ctrl-Break to a child started above; false when it cannot be sent.
bool ask_to_end(DWORD pid);

// TerminateProcess, except that a process that has already ended is fine.
Status end_process(HANDLE process, UINT exit_code);

}  // namespace orvella::platform::win

#endif
