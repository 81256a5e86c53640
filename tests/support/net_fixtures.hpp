#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace orvella::test {

// A free TCP port on 127.0.0.1 at the moment of asking.
int free_port();

// Waits until something accepts connections on 127.0.0.1:`port`.
bool wait_for_port(int port, int timeout_ms = 5000);

// Accepts connections on 127.0.0.1 and never answers them, holding each
// open until the object goes.
class SilentServer final {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] int accepted() const { return accepted_.load(); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> clients_;
    std::thread thread_;
};

// Debian's microsocks as a SOCKS5 proxy with a user name and password,
// listening on 127.0.0.1 for the life of the object.
class SocksProxy final {
public:
    SocksProxy(std::string user, std::string password);
    ~SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;

    // False when microsocks is not installed.
    static bool available();
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    int port_ = 0;
    pid_t pid_ = -1;
};

struct ChildProcess {
    pid_t pid;
    std::string command_line;  // "\0" after each argument
    std::string environment;   // "\0" after each entry
};

// This process's living children, read from /proc.
std::vector<ChildProcess> child_processes();

}  // namespace orvella::test
