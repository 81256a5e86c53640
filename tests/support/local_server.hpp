#pragma once

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace orvella::test {

// An HTTP server on 127.0.0.1 at a free port, running on its own thread from
// construction until destruction. Routes are added through server() before
// or after start; cpp-httplib reads its routing table per request.
class LocalHttpServer final {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    [[nodiscard]] httplib::Server& server() { return *server_; }
    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    [[nodiscard]] std::string root_url() const;

    // Stops accepting and joins the thread; the destructor does it too.
    void stop();

private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
};

// A loopback URL where nothing listens: connecting is refused at once.
std::string unreachable_url();

}  // namespace orvella::test
