#include "core/platform/posix_descriptors.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace orvella::platform {
namespace {

#if !defined(__linux__)
// Without pipe2 and SOCK_CLOEXEC (macOS): set the flag right after creation.
int close_on_exec(int fds[2])
{
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            const int err = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            return err;
        }
    }
    return 0;
}
#endif

}  // namespace

int open_pipe(int fds[2])
{
#if defined(__linux__)
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
#else
    if (::pipe(fds) != 0) {
        return errno;
    }
    return close_on_exec(fds);
#endif
}

int open_socket_pair(int fds[2])
{
#if defined(__linux__)
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0 ? 0 : errno;
#else
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return errno;
    }
    if (const int err = close_on_exec(fds); err != 0) {
        return err;
    }
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    for (int i = 0; i < 2; ++i) {
        if (::setsockopt(fds[i], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
            const int err = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            return err;
        }
    }
#endif
    return 0;
#endif
}

}  // namespace orvella::platform
