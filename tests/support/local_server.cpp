/*
 * Runs a cpp-httplib server on a background thread and turns its requests into plain records that
 * tests can inspect. The constructor binds first, so the port is known before the thread starts
 * listening, and stop() ends the listen loop so that the thread can be joined. record_request()
 * copies what a handler received, and the record's lookups depend on the lower-case header names
 * it stores.
 */
#include "support/local_server.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvella::test {

std::string RecordedRequest::header(const std::string& lower_name) const
{
    // The lookup is exact, so "Content-Type" finds nothing where "content-type" does. A missing
    // header and an empty one both give an empty string.
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

std::string RecordedRequest::param(const std::string& name) const
{
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

RecordedRequest record_request(const httplib::Request& request)
{
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.body = request.body;
    for (const auto& [name, value] : request.params) {
        recorded.params.emplace(name, value);
    }
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        // The unsigned char parameter matters: std::tolower is undefined for negative values other
        // than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // emplace keeps the first value when a header name repeats; params is a multimap and keeps
        // them all.
        recorded.headers.emplace(std::move(lower), value);
    }
    return recorded;
}

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<httplib::Server>())
{
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("cannot bind a local test server");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most about one second (500 times 2 ms) for the listen loop to run, then returns
    // either way.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

std::string LocalHttpServer::root_url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LocalHttpServer::stop()
{
    // After the join the thread is no longer joinable, so a second call, such as the destructor's
    // after an explicit stop(), does nothing.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string unreachable_url()
{
    // Bind a port and close it again without listening: connections to it
    // are refused until some other program takes the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 9;  // discard: closed on test machines if anything goes wrong
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace orvella::test
