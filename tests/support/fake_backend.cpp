/*
 * Plays a small JSON API with three routes, each answered from a canned reply that the test can
 * swap while the server runs. A request is recorded first, then its reply is looked up and copied,
 * then sent, so a test can see requests whose answers are delayed or held. Handlers and test calls
 * share the replies, the log and the release flag under one mutex. Held requests wait on a
 * condition variable and have to be released before the server is stopped.
 */
#include "support/fake_backend.hpp"

#include <thread>

#include <httplib.h>

namespace orvella::test {
namespace {

constexpr const char* VERSION_ROUTE = "/api/version";
constexpr const char* PING_ROUTE = "/api/install/ping";
constexpr const char* ROOM_INFO_ROUTE = "/api/tiktok/room_info";

}  // namespace

FakeReply FakeReply::json(const nlohmann::ordered_json& body, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

FakeReply FakeReply::empty(int status)
{
    // With the body left empty, answer() sets no content and so no content type either.
    FakeReply reply;
    reply.status = status;
    return reply;
}

FakeReply FakeReply::text(std::string body, std::string content_type, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

FakeReply FakeReply::html(int status)
{
    // The page speaks of a 502 whatever status is passed; by default it goes out with 200, as HTML
    // where a client expects JSON.
    return text("<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
                "<body><h1>Bad Gateway</h1></body></html>",
                "text/html", status);
}

FakeReply FakeReply::hang()
{
    FakeReply reply;
    reply.never_answer = true;
    return reply;
}

FakeBackend::FakeBackend()
{
    // The three defaults are in place before the server exists, because reply_for() throws for a
    // route that has no entry.
    replies_[VERSION_ROUTE] = FakeReply::json({{"ok", true}, {"update_available", false}, {"latest_version", "1.0.0"}});
    replies_[PING_ROUTE] = FakeReply::json({{"ok", true}, {"is_new", true}});
    replies_[ROOM_INFO_ROUTE] = FakeReply::json({{"ok", true}, {"data", nlohmann::ordered_json::object()}});

    server_ = std::make_unique<LocalHttpServer>();
    // Makes one handler per route. The captured pointer refers to a string constant, so it stays
    // valid as long as the handler does.
    auto handler = [this](const char* route) {
        return [this, route](const httplib::Request& request, httplib::Response& response) {
            FakeReply reply;
            {
                // The lock ends with this block, since reply_for() and answer() take the same
                // mutex themselves.
                std::lock_guard lock(mutex_);
                requests_.push_back(record_request(request));
            }
            reply = reply_for(route, request.get_param_value("iyara"));
            answer(reply, response);
        };
    };
    server_->server().Get(VERSION_ROUTE, handler(VERSION_ROUTE));
    server_->server().Post(PING_ROUTE, handler(PING_ROUTE));
    server_->server().Get(ROOM_INFO_ROUTE, handler(ROOM_INFO_ROUTE));
}

FakeBackend::~FakeBackend()
{
    // Must come before stop(): a handler still waiting in answer() would keep its server thread
    // from finishing.
    release_hung_requests();
    server_->stop();
}

std::string FakeBackend::base_url() const
{
    return server_->root_url() + "/api";
}
std::string FakeBackend::root_url() const
{
    return server_->root_url();
}
ScopedEnv FakeBackend::use_as_api() const
{
    return ScopedEnv("ORVELLA_API_BASE_URL", base_url());
}

void FakeBackend::set_version_reply(FakeReply reply)
{
    std::lock_guard lock(mutex_);
    replies_[VERSION_ROUTE] = std::move(reply);
}

void FakeBackend::set_ping_reply(FakeReply reply)
{
    std::lock_guard lock(mutex_);
    replies_[PING_ROUTE] = std::move(reply);
}

void FakeBackend::set_room_info_reply(FakeReply reply)
{
    std::lock_guard lock(mutex_);
    replies_[ROOM_INFO_ROUTE] = std::move(reply);
}

void FakeBackend::set_room_info_reply(const std::string& room_id, FakeReply reply)
{
    std::lock_guard lock(mutex_);
    room_replies_[room_id] = std::move(reply);
}

FakeReply FakeBackend::room_info(const std::string& rtmp_pull_url, const std::string& title)
{
    return FakeReply::json(
        {{"ok", true}, {"data", {{"stream_url", {{"rtmp_pull_url", rtmp_pull_url}}}, {"title", title}}}});
}

std::vector<RecordedRequest> FakeBackend::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeBackend::requests_to(std::string_view path) const
{
    std::vector<RecordedRequest> out;
    // requests() returns a copy, so moving items out of it leaves the log as it was.
    for (auto& request : requests()) {
        if (request.path == path) {
            out.push_back(std::move(request));
        }
    }
    return out;
}

std::vector<std::string> FakeBackend::ping_bodies() const
{
    std::vector<std::string> out;
    for (auto& request : requests_to(PING_ROUTE)) {
        out.push_back(std::move(request.body));
    }
    return out;
}

void FakeBackend::release_hung_requests()
{
    {
        std::lock_guard lock(mutex_);
        // Never set back, so a hang() reply used after this returns at once.
        released_ = true;
    }
    released_cv_.notify_all();
}

FakeReply FakeBackend::reply_for(const std::string& route, const std::string& room_id) const
{
    std::lock_guard lock(mutex_);
    if (route == ROOM_INFO_ROUTE) {
        // A reply set for this room id wins; an unknown or missing id falls through to the general
        // one.
        if (const auto it = room_replies_.find(room_id); it != room_replies_.end()) {
            return it->second;
        }
    }
    return replies_.at(route);
}

void FakeBackend::answer(const FakeReply& reply, httplib::Response& response)
{
    if (reply.never_answer) {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex while it blocks, so other requests and the setters go on.
        // The flag as condition covers a release that came before the wait.
        released_cv_.wait(lock, [this] { return released_; });
        return;
    }
    if (reply.delay.count() > 0) {
        // Sleeps without the lock, delaying only this request.
        std::this_thread::sleep_for(reply.delay);
    }
    response.status = reply.status;
    if (!reply.body.empty()) {
        response.set_content(reply.body, reply.content_type);
    }
}

}  // namespace orvella::test
