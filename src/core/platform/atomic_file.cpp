#include "core/platform/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orvella::atomic_file {
namespace {

// The few file calls used here, in each system's spelling. On Windows the
// wide forms take the path as it is; nothing is inherited by child processes.
#if defined(_WIN32)
using Count = int;
int open_for_write(const std::filesystem::path& path)
{
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int open_for_read(const std::filesystem::path& path)
{
    return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int open_new(const std::filesystem::path& path)
{
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
Count write_some(int fd, const char* data, std::size_t size)
{
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30)));
}
Count read_some(int fd, char* data, std::size_t size)
{
    return ::_read(fd, data, static_cast<unsigned>(size));
}
int flush_to_disk(int fd)
{
    return ::_commit(fd);
}
Status keep_permissions(int /*fd*/, const std::filesystem::path& /*target*/)
{
    return Ok{};  // a new file takes its folder's access list
}
int close_file(int fd)
{
    return ::_close(fd);
}
Status replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Unlike rename() there, this replaces an existing target.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        const std::error_code code(static_cast<int>(::GetLastError()), std::system_category());
        return error_from_code("Cannot replace " + to.string(), code);
    }
    return Ok{};
}
#else
using Count = ssize_t;
int open_for_write(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
int open_for_read(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
int open_new(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}
Count write_some(int fd, const char* data, std::size_t size)
{
    return ::write(fd, data, size);
}
Count read_some(int fd, char* data, std::size_t size)
{
    return ::read(fd, data, size);
}
int flush_to_disk(int fd)
{
    return ::fsync(fd);
}
Status keep_permissions(int fd, const std::filesystem::path& target)
{
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0) {
        return Ok{};  // a new file: the usual mode
    }
    if (::fchmod(fd, existing.st_mode & 07777) != 0) {
        return error_from_errno("Cannot set the permissions of " + target.string(), errno);
    }
    return Ok{};
}
int close_file(int fd)
{
    return ::close(fd);
}
Status replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return error_from_errno("Cannot replace " + to.string(), errno);
    }
    return Ok{};
}
#endif

Status write_all(int fd, std::string_view content, const std::string& name)
{
    while (!content.empty()) {
        const Count written = write_some(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error_from_errno("Cannot write " + name, errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return Ok{};
}

}  // namespace

Status write(const std::filesystem::path& target, std::string_view content)
{
    std::error_code ec;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) {
            return error_from_code("Cannot create folder " + target.parent_path().string(), ec);
        }
    }
    std::filesystem::path temp = target;
    temp += ".tmp";
    const int fd = open_for_write(temp);
    if (fd < 0) {
        return error_from_errno("Cannot write " + temp.string(), errno);
    }
    // A half-written copy must not stay behind (it may hold a password).
    const auto fail = [&temp](Status failure) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return failure;
    };
    // The new file keeps the old one's permissions: a file the user made private stays so.
    if (auto kept = keep_permissions(fd, target); !kept) {
        close_file(fd);
        return fail(kept);
    }
    if (auto written = write_all(fd, content, temp.string()); !written) {
        close_file(fd);
        return fail(written);
    }
    // The data must be on disk before the rename makes it the file's content.
    if (flush_to_disk(fd) != 0) {
        const int err = errno;
        close_file(fd);
        return fail(error_from_errno("Cannot write " + temp.string(), err));
    }
    if (close_file(fd) != 0) {
        return fail(error_from_errno("Cannot write " + temp.string(), errno));
    }
    if (auto replaced = replace(temp, target); !replaced) {
        return fail(replaced);
    }
    return Ok{};
}

Result<bool> create_new(const std::filesystem::path& path)
{
    const int fd = open_new(path);
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        return error_from_errno("Cannot create " + path.string(), errno);
    }
    close_file(fd);
    return true;
}

Result<std::string> read(const std::filesystem::path& path)
{
    const int fd = open_for_read(path);
    if (fd < 0) {
        return error_from_errno("Cannot read " + path.string(), errno);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const Count got = read_some(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            close_file(fd);
            return error_from_errno("Cannot read " + path.string(), err);
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close_file(fd);
    return content;
}

}  // namespace orvella::atomic_file
