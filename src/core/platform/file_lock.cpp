#include "core/platform/file_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvella::platform {
namespace {

#if defined(_WIN32)
using Handle = void*;
const Handle NO_HANDLE = INVALID_HANDLE_VALUE;

Error last_error(const std::string& what)
{
    return error_from_code(what, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

// The byte that is locked: far past any content, so that readers of the
// file are not refused (a locked range cannot be read by others there).
OVERLAPPED lock_range()
{
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFEU;
    where.OffsetHigh = 0x7FFFFFFFU;
    return where;
}

Result<Handle> open_file(const std::filesystem::path& path)
{
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error("Cannot open " + path.string());
    }
    return handle;
}

// True when locked, false when another holder has it.
Result<bool> try_lock(Handle handle, const std::filesystem::path& path)
{
    OVERLAPPED where = lock_range();
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        return true;
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) {
        return false;
    }
    return last_error("Cannot lock " + path.string());
}

void close_handle(Handle handle)
{
    OVERLAPPED where = lock_range();
    UnlockFileEx(handle, 0, 1, 0, &where);
    CloseHandle(handle);
}

bool same_file(Handle handle, const std::filesystem::path& path)
{
    HANDLE other = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool same = GetFileInformationByHandle(handle, &mine) && GetFileInformationByHandle(other, &theirs) &&
                      mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                      mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
    CloseHandle(other);
    return same;
}

Result<std::string> read_all(Handle handle, const std::filesystem::path& path)
{
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) {
        return last_error("Cannot read " + path.string());
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
            return last_error("Cannot read " + path.string());
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, got);
    }
}

Status write_all(Handle handle, std::string_view content, const std::filesystem::path& path)
{
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
        return last_error("Cannot write " + path.string());
    }
    while (!content.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1U << 20));
        if (!WriteFile(handle, content.data(), chunk, &written, nullptr)) {
            return last_error("Cannot write " + path.string());
        }
        content.remove_prefix(written);
    }
    return Ok{};
}

void remove_locked(Handle handle, const std::filesystem::path& /*path*/)
{
    // Removing a file that others hold open only marks it, and their next
    // open of the name would fail until they close it: it is emptied instead.
    LARGE_INTEGER start{};
    SetFilePointerEx(handle, start, nullptr, FILE_BEGIN);
    SetEndOfFile(handle);
}

#else
using Handle = int;
const Handle NO_HANDLE = -1;

Result<Handle> open_file(const std::filesystem::path& path)
{
    // Never through a link (a link planted at the name would have the holder
    // write into the file it names), and not blocking on a pipe put there.
    constexpr int NOT_THROUGH = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | NOT_THROUGH, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A lock file made by someone else, or a read-only folder where it
        // already exists: flock works on a descriptor opened for reading.
        // When it does not exist, the first refusal is the one to report.
        const int refused = errno;
        fd = ::open(path.c_str(), O_RDONLY | NOT_THROUGH);
        if (fd < 0 && errno == ENOENT) {
            errno = refused;
        }
    }
    if (fd < 0) {
        if (errno == ELOOP) {
            return Error{"Cannot open " + path.string() + ": it is a symbolic link, which a lock file may not be",
                         std::make_error_code(std::errc::too_many_symbolic_link_levels)};
        }
        return error_from_errno("Cannot open " + path.string(), errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return error_from_errno("Cannot open " + path.string(), err);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error{"Cannot open " + path.string() + ": it is not a regular file",
                     std::make_error_code(std::errc::invalid_argument)};
    }
    return fd;
}

Result<bool> try_lock(Handle fd, const std::filesystem::path& path)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            return false;
        }
        return error_from_errno("Cannot lock " + path.string(), errno);
    }
}

void close_handle(Handle fd)
{
    ::close(fd);  // lets the lock go with the last descriptor of its open file
}

bool same_file(Handle fd, const std::filesystem::path& path)
{
    struct stat mine {};
    struct stat named {};
    return ::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

Result<std::string> read_all(Handle fd, const std::filesystem::path& path)
{
    std::string content;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error_from_errno("Cannot read " + path.string(), errno);
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

Status write_all(Handle fd, std::string_view content, const std::filesystem::path& path)
{
    if (::ftruncate(fd, 0) != 0) {
        return error_from_errno("Cannot write " + path.string(), errno);
    }
    for (off_t offset = 0; !content.empty();) {
        const ssize_t written = ::pwrite(fd, content.data(), content.size(), offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error_from_errno("Cannot write " + path.string(), errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return Ok{};
}

void remove_locked(Handle fd, const std::filesystem::path& path)
{
    // Only while it is still ours: the name may meanwhile belong to a file
    // another holder made after this one was removed.
    if (same_file(fd, path) && ::unlink(path.c_str()) != 0) {
        [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
    }
}
#endif

}  // namespace

FileLock::FileLock(std::filesystem::path path, Handle handle) : path_(std::move(path)), handle_(handle) {}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, NO_HANDLE))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, NO_HANDLE);
    }
    return *this;
}

FileLock::~FileLock()
{
    close();
}

void FileLock::close()
{
    if (handle_ != NO_HANDLE) {
        close_handle(handle_);
        handle_ = NO_HANDLE;
    }
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path)
{
    auto opened = open_file(path);
    if (!opened) {
        return opened.error();
    }
    FileLock lock(path, opened.value());
    auto locked = try_lock(lock.handle_, path);
    if (!locked) {
        return locked.error();
    }
    if (!locked.value()) {
        return std::optional<FileLock>();
    }
    return std::optional<FileLock>(std::move(lock));
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto opened = open_file(path);
    if (!opened) {
        return opened.error();
    }
    FileLock lock(path, opened.value());
    // Holders keep it for one read and one write, so short naps serve; the
    // nap grows a little while the wait goes on.
    std::chrono::microseconds nap{500};
    for (;;) {
        auto locked = try_lock(lock.handle_, path);
        if (!locked) {
            return locked.error();
        }
        if (locked.value()) {
            return lock;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return error_from_code("Waited in vain for the lock on " + path.string(),
                                   std::make_error_code(std::errc::timed_out));
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(nap, deadline - now));
        nap = std::min(nap * 2, std::chrono::microseconds{10000});
    }
}

Result<std::string> FileLock::read() const
{
    return read_all(handle_, path_);
}

Status FileLock::write(std::string_view content)
{
    return write_all(handle_, content, path_);
}

bool FileLock::still_at_path() const
{
    return handle_ != NO_HANDLE && same_file(handle_, path_);
}

void FileLock::release_and_remove()
{
    if (handle_ != NO_HANDLE) {
        remove_locked(handle_, path_);
    }
    close();
}

}  // namespace orvella::platform
