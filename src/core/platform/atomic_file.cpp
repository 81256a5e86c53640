#include "core/platform/atomic_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella::atomic_file {
namespace {

Status write_all(int fd, std::string_view content, const std::string& name)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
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
    const std::filesystem::path temp = target.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return error_from_errno("Cannot write " + temp.string(), errno);
    }
    if (auto written = write_all(fd, content, temp.string()); !written) {
        ::close(fd);
        return written;
    }
    // The data must be on disk before the rename makes it the file's content.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return error_from_errno("Cannot write " + temp.string(), err);
    }
    if (::close(fd) != 0) {
        return error_from_errno("Cannot write " + temp.string(), errno);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return error_from_errno("Cannot replace " + target.string(), errno);
    }
    return Ok{};
}

Result<std::string> read(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return error_from_errno("Cannot read " + path.string(), errno);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            return error_from_errno("Cannot read " + path.string(), err);
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

}  // namespace orvella::atomic_file
