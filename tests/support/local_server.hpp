#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace orvella::test {

// One request as a fake server saw it.
struct RecordedRequest {
    std::string method;
    std::string path;  // without the query string
    std::multimap<std::string, std::string> params;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    [[nodiscard]] std::string header(const std::string& lower_name) const;
    [[nodiscard]] std::string param(const std::string& name) const;
};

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

// What a handler saw, header names in lower case.
RecordedRequest record_request(const httplib::Request& request);

// A loopback URL where nothing listens: connecting is refused at once.
std::string unreachable_url();

}  // namespace orvella::test
