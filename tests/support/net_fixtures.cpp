#include "support/net_fixtures.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace orvella::test {
namespace {

constexpr const char* MICROSOCKS = "/usr/bin/microsocks";

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go in network byte order. Port 0 makes bind pick a free one.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("no free port");
    }
    // bind was given port 0, so the number chosen has to be read back. Closing the socket ends any
    // hold on it, so the caller should use the port soon.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool wait_for_port(int port, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A timeout of 0 gives false without a single attempt. The default 5000 ms allows about 250
    // tries, 20 ms apart.
    while (std::chrono::steady_clock::now() < end) {
        // Each try needs a new socket, as one whose connect failed cannot be relied on for
        // another.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(port);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) {
            return true;
        }
        ::usleep(20000);
    }
    return false;
}

SilentServer::SilentServer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        throw std::runtime_error("the silent server cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses listener_ as soon as it runs.
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd fd{listener_, POLLIN, 0};
            // The 50 ms limit lets the loop look at stop_ again; a bare accept could block for
            // good and hang the join in the destructor.
            if (::poll(&fd, 1, 50) > 0) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    // Keeping the descriptor open is what makes the peer wait instead of seeing
                    // the connection end.
                    clients_.push_back(client);
                    ++accepted_;
                }
            }
        }
    });
}

SilentServer::~SilentServer()
{
    // The order matters: once the thread is joined, nobody else touches clients_, so it can be
    // walked without a lock, and listener_ is no longer being polled.
    stop_ = true;
    thread_.join();
    for (const int client : clients_) {
        ::close(client);
    }
    ::close(listener_);
}

bool SocksProxy::available()
{
    return ::access(MICROSOCKS, X_OK) == 0;
}

SocksProxy::SocksProxy(std::string user, std::string password) : port_(free_port())
{
    std::vector<std::string> args{MICROSOCKS, "-i", "127.0.0.1", "-p",    std::to_string(port_),
                                  "-u",       user, "-P",        password};
    // argv points into the strings of args, so args must stay unchanged until posix_spawn returns.
    // The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid_, MICROSOCKS, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, and 0 on success.
    if (spawned != 0) {
        throw std::runtime_error("cannot start microsocks");
    }
    if (!wait_for_port(port_)) {
        throw std::runtime_error("microsocks does not listen");
    }
}

SocksProxy::~SocksProxy()
{
    // pid_ starts at -1, and kill(-1) would signal every process we may signal. waitpid then
    // collects the child so that no zombie stays behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::vector<ChildProcess> child_processes()
{
    std::vector<ChildProcess> out;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ')'.
        const auto close = line.rfind(')');
        // A process can end between the listing and the read, which leaves the line empty.
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        // For "12 (a b) S 34 ..." the text after the ')' yields state "S" and parent 34.
        rest >> state >> parent;
        if (parent != self) {
            continue;
        }
        const auto read = [&entry](const char* file) {
            std::ifstream in(entry.path() / file, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        };
        out.push_back({static_cast<pid_t>(std::stoi(name)), read("cmdline"), read("environ")});
    }
    return out;
}

}  // namespace orvella::test
