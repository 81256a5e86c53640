#pragma once

#if !defined(_WIN32)
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

// Descriptors for talking to child processes on POSIX systems. Both ends are
// close-on-exec, so that no other child inherits them.
namespace orvella::platform {

// Owns one descriptor and closes it.
class Fd final {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&&) = delete;
    Fd& operator=(Fd&&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// pipe(2); returns 0 or the errno value.
int open_pipe(int fds[2]);

// A connected pair of stream sockets; returns 0 or the errno value. Writing
// to one whose peer has gone fails with EPIPE where the system lets a socket
// say so; elsewhere the writer passes `NO_SIGPIPE_FLAG` to send(2).
int open_socket_pair(int fds[2]);

#if defined(MSG_NOSIGNAL)
inline constexpr int NO_SIGPIPE_FLAG = MSG_NOSIGNAL;
#else
inline constexpr int NO_SIGPIPE_FLAG = 0;
#endif

}  // namespace orvella::platform
#endif
