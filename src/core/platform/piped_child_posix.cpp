#include "core/platform/piped_child.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/platform/posix_descriptors.hpp"

namespace orvella::platform {
namespace {

constexpr std::size_t MAX_ERROR_BYTES = std::size_t{64} * 1024;

void set_nonblocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

Result<PipedOutput> run_piped(const PipedRun& run)
{
    if (run.argv.empty()) {
        return Error{"no program to run"};
    }
    // Standard input is a socket so that writing to a child that has already
    // gone fails with EPIPE instead of raising SIGPIPE in this process.
    int in_pair[2];
    if (const int err = open_socket_pair(in_pair); err != 0) {
        return error_from_errno("cannot create a pipe", err);
    }
    Fd in_parent(in_pair[0]);
    Fd in_child(in_pair[1]);
    int out_pair[2];
    if (const int err = open_pipe(out_pair); err != 0) {
        return error_from_errno("cannot create a pipe", err);
    }
    Fd out_parent(out_pair[0]);
    Fd out_child(out_pair[1]);
    int err_pair[2];
    if (const int err = open_pipe(err_pair); err != 0) {
        return error_from_errno("cannot create a pipe", err);
    }
    Fd err_parent(err_pair[0]);
    Fd err_child(err_pair[1]);

    auto spawned = piped::start(run, in_child.get(), out_child.get(), err_child.get());
    if (!spawned) {
        return spawned.error();
    }
    process::Child& child = *spawned.value();
    in_child.reset();
    out_child.reset();
    err_child.reset();
    set_nonblocking(in_parent.get());
    set_nonblocking(out_parent.get());
    set_nonblocking(err_parent.get());

    PipedOutput output;
    std::size_t written = 0;
    if (run.input.empty()) {
        in_parent.reset();
    }
    bool timed_out = false;
    bool too_large = false;
    const auto end = std::chrono::steady_clock::now() + run.deadline;
    char buffer[65536];
    while (out_parent.get() >= 0 || err_parent.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        const auto watch = [&](const Fd& fd, short events) {
            if (fd.get() >= 0) {
                fds[count++] = pollfd{fd.get(), events, 0};
            }
        };
        watch(in_parent, POLLOUT);
        watch(out_parent, POLLIN);
        watch(err_parent, POLLIN);
        const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            const Error failed = error_from_errno("cannot wait for " + run.argv.front(), errno);
            piped::stop(child);
            return failed;
        }
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == in_parent.get()) {
                const ssize_t n =
                    ::send(in_parent.get(), run.input.data() + written, run.input.size() - written, NO_SIGPIPE_FLAG);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                }
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == run.input.size()) {
                    in_parent.reset();  // end of input, or the child stopped reading
                }
                continue;
            }
            Fd& source = fds[i].fd == out_parent.get() ? out_parent : err_parent;
            const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
            if (n > 0) {
                if (&source == &out_parent) {
                    output.out.append(buffer, static_cast<std::size_t>(n));
                    if (output.out.size() > run.max_output) {
                        too_large = true;
                    }
                } else {
                    output.err.append(buffer, static_cast<std::size_t>(n));
                    if (output.err.size() > MAX_ERROR_BYTES) {
                        output.err.erase(0, output.err.size() - MAX_ERROR_BYTES);
                    }
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                source.reset();
            }
        }
        if (too_large) {
            break;
        }
    }
    in_parent.reset();
    const piped::Ended ended = too_large   ? piped::Ended::too_much_output
                               : timed_out ? piped::Ended::out_of_time
                                           : piped::Ended::outputs_closed;
    return piped::finish(run, child, ended, std::move(output), end);
}

}  // namespace orvella::platform
