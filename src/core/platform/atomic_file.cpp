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

enum class FileKind { regular, folder, other, failed };

// The few file calls used here, in each system's spelling. On Windows the
// wide forms take the path as it is; nothing is inherited by child processes.
#if defined(_WIN32)
using Count = int;
int open_for_read(const std::filesystem::path& path)
{
    return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int open_new(const std::filesystem::path& path, Access /*access*/)
{
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int remove_name(const std::filesystem::path& path)
{
    return ::_wunlink(path.c_str());
}
// The file's type and size, from the open file itself.
FileKind kind_of(int fd, std::uint64_t& size)
{
    struct _stat64 info {};
    if (::_fstat64(fd, &info) != 0) {
        return FileKind::failed;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    if ((info.st_mode & _S_IFMT) == _S_IFDIR) {
        return FileKind::folder;
    }
    return (info.st_mode & _S_IFMT) == _S_IFREG ? FileKind::regular : FileKind::other;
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
Status set_permissions(int /*fd*/, const std::filesystem::path& /*target*/, Access /*access*/)
{
    return Ok{};  // a new file takes its folder's access list, which is the user's own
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
constexpr mode_t OWNER_ONLY = 0600;
int open_for_read(const std::filesystem::path& path)
{
    // Not blocking: opening a named pipe would otherwise wait for a writer.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}
int open_new(const std::filesystem::path& path, Access access)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  access == Access::owner_only ? OWNER_ONLY : 0644);
}
int remove_name(const std::filesystem::path& path)
{
    return ::unlink(path.c_str());  // a link goes, not what it names; a folder stays
}
FileKind kind_of(int fd, std::uint64_t& size)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return FileKind::failed;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    if (S_ISDIR(info.st_mode)) {
        return FileKind::folder;
    }
    return S_ISREG(info.st_mode) ? FileKind::regular : FileKind::other;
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
Status set_permissions(int fd, const std::filesystem::path& target, Access access)
{
    mode_t mode = OWNER_ONLY;
    if (access == Access::usual) {
        struct stat existing {};
        if (::stat(target.c_str(), &existing) != 0) {
            return Ok{};  // a new file: the usual mode
        }
        mode = existing.st_mode & 07777;
    }
    if (::fchmod(fd, mode) != 0) {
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

// The sibling every write goes through, made new (never opened through what
// lies at its name, which may be a link planted to redirect the write).
// What a crash left there is removed first; a folder fails the write.
Result<int> open_temp(const std::filesystem::path& temp, Access access)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = open_new(temp, access);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            return error_from_errno("Cannot write " + temp.string(), errno);
        }
        if (remove_name(temp) != 0 && errno != ENOENT) {
            return error_from_errno("Cannot write " + temp.string(), errno);
        }
    }
    return error_from_errno("Cannot write " + temp.string(), EEXIST);
}

}  // namespace

Status write(const std::filesystem::path& target, std::string_view content, Access access)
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
    auto opened = open_temp(temp, access);
    if (!opened) {
        return opened.error();
    }
    const int fd = opened.value();
    // A half-written copy must not stay behind (it may hold a password).
    const auto fail = [&temp](Status failure) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return failure;
    };
    // The new file keeps the old one's permissions (a file the user made
    // private stays so), or is made private.
    if (auto kept = set_permissions(fd, target, access); !kept) {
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
    const int fd = open_new(path, Access::usual);
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        return error_from_errno("Cannot create " + path.string(), errno);
    }
    close_file(fd);
    return true;
}

Result<std::string> read(const std::filesystem::path& path, std::uint64_t max_bytes)
{
    const int fd = open_for_read(path);
    if (fd < 0) {
        return error_from_errno("Cannot read " + path.string(), errno);
    }
    const auto refuse = [fd, &path](const std::string& why, std::errc code) -> Error {
        close_file(fd);
        return Error{"Cannot read " + path.string() + ": " + why, std::make_error_code(code)};
    };
    std::uint64_t size = 0;
    switch (kind_of(fd, size)) {
    case FileKind::regular:
        break;
    case FileKind::folder:
        return refuse("it is a folder", std::errc::is_a_directory);
    case FileKind::other:
        return refuse("it is not a regular file", std::errc::invalid_argument);
    case FileKind::failed: {
        const int err = errno;
        close_file(fd);
        return error_from_errno("Cannot read " + path.string(), err);
    }
    }
    const std::string too_large = "it is larger than " + std::to_string(max_bytes) + " bytes";
    if (size > max_bytes) {
        return refuse(too_large, std::errc::file_too_large);
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(size));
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
        // It may grow while it is read.
        if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
            return refuse(too_large, std::errc::file_too_large);
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close_file(fd);
    return content;
}

}  // namespace orvella::atomic_file
