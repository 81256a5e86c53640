#pragma once

#if !defined(_WIN32)
#include <sys/socket.h>

// Descriptors for talking to child processes on POSIX systems. Both ends are
// close-on-exec, so that no other child inherits them.
namespace orvella::platform {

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
