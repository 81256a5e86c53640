#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/local_server.hpp"
#include "support/temp_home.hpp"

namespace httplib {
struct Response;
}

namespace orvella::test {

// One canned answer of a fake server.
struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // wait this long before answering
    bool never_answer = false;           // hold the request until the server goes away

    static FakeReply json(const nlohmann::ordered_json& body, int status = 200);
    static FakeReply empty(int status);  // no body bytes at all (204, 500, ...)
    static FakeReply text(std::string body, std::string content_type, int status = 200);
    static FakeReply html(int status = 200);  // a small HTML error page
    static FakeReply hang();                  // accepts the request, never answers
};

// The maker's backend on loopback: GET /api/version, POST /api/install/ping
// and GET /api/tiktok/room_info, each with a reply that can be changed while
// it runs. Every request is recorded.
class FakeBackend final {
public:
    FakeBackend();
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    // "http://127.0.0.1:PORT/api": the value for ORVELLA_API_BASE_URL.
    [[nodiscard]] std::string base_url() const;
    // "http://127.0.0.1:PORT": room info is asked for under it at "/api/tiktok/room_info".
    [[nodiscard]] std::string root_url() const;
    // Points ORVELLA_API_BASE_URL here while the returned object lives.
    [[nodiscard]] ScopedEnv use_as_api() const;

    void set_version_reply(FakeReply reply);
    void set_ping_reply(FakeReply reply);
    // For every room id, or for one ("iyara" query value) ahead of the general reply.
    void set_room_info_reply(FakeReply reply);
    void set_room_info_reply(const std::string& room_id, FakeReply reply);
    // Room info answer with a stream address and a title.
    static FakeReply room_info(const std::string& rtmp_pull_url, const std::string& title);

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::vector<RecordedRequest> requests_to(std::string_view path) const;
    // The bodies posted to /api/install/ping, in order, as sent.
    [[nodiscard]] std::vector<std::string> ping_bodies() const;

    // Lets held requests go (their clients have usually given up by then).
    void release_hung_requests();

private:
    FakeReply reply_for(const std::string& route, const std::string& room_id) const;
    void answer(const FakeReply& reply, httplib::Response& response);

    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::map<std::string, FakeReply> replies_;
    std::map<std::string, FakeReply> room_replies_;
    std::vector<RecordedRequest> requests_;
    std::unique_ptr<LocalHttpServer> server_;
};

}  // namespace orvella::test
