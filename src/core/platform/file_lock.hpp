#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace orvella::platform {

// An exclusive advisory lock between processes on one file: flock on POSIX
// systems, LockFileEx on Windows. The operating system lets it go when the
// holder ends, however it ends, so a lock is never left behind by a crash.
// Two objects on the same file conflict even within one process; a thread
// that already holds a lock must not take it again (it would wait for
// itself).
//
// Advisory: it keeps out only programs that ask for it. On Windows the byte
// locked lies far past the end, so the file's content stays readable.
class FileLock final {
public:
    // Waits at most `wait` for the lock on `path`, which is created (empty)
    // when missing. Fails with std::errc::timed_out when another holder kept
    // it all that time, or with the OS error when the file cannot be opened.
    static Result<FileLock> acquire(const std::filesystem::path& path, std::chrono::milliseconds wait);
    // One attempt: absent when another holder has it.
    static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Lets the lock go.
    ~FileLock();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // The whole content of the locked file.
    [[nodiscard]] Result<std::string> read() const;
    // Replaces the content of the locked file (truncate, write, flush).
    Status write(std::string_view content);
    // Whether `path` still names the file this lock is on; false once the
    // file was removed or replaced by another (a lock on a removed file keeps
    // nobody out).
    [[nodiscard]] bool still_at_path() const;
    // Removes the file while the lock is held, then lets the lock go. A
    // file that cannot be removed (Windows, while another program has it
    // open) is emptied instead.
    void release_and_remove();

private:
#if defined(_WIN32)
    using Handle = void*;
#else
    using Handle = int;
#endif
    FileLock(std::filesystem::path path, Handle handle);
    void close();

    std::filesystem::path path_;
    Handle handle_;
};

}  // namespace orvella::platform
