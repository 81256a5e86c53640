/*
 * Serves pages by username, each able to carry its state as JSON in a script element, and two room
 * info routes looked up by a room id in the query, over plain HTTP or TLS. Tests choose the
 * answers through setters; a handler first counts and logs the request in one shared step, then
 * sends what is stored at that moment. With a certificate, an OpenSSL callback also records how
 * each received ClientHello was made up. One mutex guards the answers and the records.
 */
#include "support/fake_video_site.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <httplib.h>
#include <openssl/ssl.h>

#include "support/test_certificate.hpp"

namespace orvella::test {
namespace {

using nlohmann::json;

// The sd entry is always there. The best entry gets the plain address and the others a quality
// mark, so a test can tell which was picked: Both gives hd the plain url and origin the one with
// ?quality=origin.
json stream_document(const std::string& url, StreamQuality quality)
{
    const auto variant = [](const std::string& flv) {
        return json{{"main", {{"flv", flv}, {"hls", flv + ".m3u8"}, {"sdk_params", "{}"}}}};
    };
    json data = json::object();
    data["sd"] = variant(url + "?quality=sd");
    if (quality == StreamQuality::Hd || quality == StreamQuality::Both) {
        data["hd"] = variant(url);
    }
    if (quality == StreamQuality::Origin) {
        data["origin"] = variant(url);
    }
    if (quality == StreamQuality::Both) {
        data["origin"] = variant(url + "?quality=origin");
    }
    return json{{"common", {{"session_id", "0"}}}, {"data", data}};
}

// OpenSSL's ClientHello accessors skip extensions it does not know (GREASE,
// ALPS), so the raw handshake message is read instead.
ClientHello parse_client_hello(const unsigned char* data, size_t size)
{
    // Walks the message field by field, with at on the next unread length. Ciphers and extensions
    // are kept in the order sent, unknown values included.
    ClientHello hello;
    // Comes to 38, the position of the session id's length byte.
    size_t at = 4 + 2 + 32;  // handshake header, version, random
    // Reading past the end gives 0, so a cut-off message yields zeros or short lists and not a
    // read outside the buffer.
    const auto u8 = [&](size_t pos) { return pos < size ? static_cast<int>(data[pos]) : 0; };
    const auto u16 = [&](size_t pos) { return (u8(pos) << 8) | u8(pos + 1); };
    // Skips the length byte and the id: with a 32-byte id, 38 becomes 71.
    at += 1 + static_cast<size_t>(u8(at));  // session id
    const size_t cipher_bytes = static_cast<size_t>(u16(at));
    for (size_t i = 0; i + 1 < cipher_bytes; i += 2) {
        hello.ciphers.push_back(u16(at + 2 + i));
    }
    at += 2 + cipher_bytes;
    at += 1 + static_cast<size_t>(u8(at));  // compression methods
    // Takes the declared length of the extension block but never goes past the data. If there is
    // no block, the length reads as 0 and the loop below does not run.
    const size_t end = std::min(size, at + 2 + static_cast<size_t>(u16(at)));
    at += 2;
    // Each extension needs four bytes for its type and length before anything in it can be read.
    while (at + 4 <= end) {
        const int type = u16(at);
        const size_t length = static_cast<size_t>(u16(at + 2));
        hello.extensions.push_back(type);
        if (type == 27 && length >= 1) {  // compress_certificate: a list of algorithms
            // The first byte is the list's length, then come two-byte ids. For the content 02 00
            // 02 (length 3), i = 1 reads the id 2 and i = 3 ends the loop. Both limits apply, so a
            // wrong inner length cannot run into the next extension.
            for (size_t i = 1; i + 1 < length && i < 1 + static_cast<size_t>(u8(at + 4)); i += 2) {
                hello.cert_compression_algorithms.push_back(u16(at + 4 + i));
            }
        }
        at += 4 + length;
    }
    return hello;
}

void message_callback(int write_p, int /*version*/, int content_type, const void* buf, size_t len, SSL* /*ssl*/,
                      void* arg)
{
    const auto* bytes = static_cast<const unsigned char*>(buf);
    // OpenSSL calls this for messages in both directions and of other kinds; write_p 0 means
    // received. The length test makes sure that there is more than the 4-byte handshake header.
    if (write_p == 0 && content_type == SSL3_RT_HANDSHAKE && len > 4 && bytes[0] == SSL3_MT_CLIENT_HELLO) {
        static_cast<FakeVideoSite*>(arg)->record_hello(parse_client_hello(bytes, len));
    }
}

}  // namespace

json live_state(const std::string& stream_url, const std::string& title, StreamQuality quality)
{
    // The stream document goes in as dumped text and not as a nested object, so a reader has to
    // parse JSON a second time to reach the addresses.
    json live_room{
        {"status", 2},
        {"title", title},
        {"streamData",
         {{"pull_data", {{"options", json::object()}, {"stream_data", stream_document(stream_url, quality).dump()}}}}}};
    return json{
        {"AppContext", {{"appContext", {{"language", "en"}}}}},
        {"LiveRoom", {{"liveRoomUserInfo", {{"user", {{"roomId", "7312345678901234567"}}}, {"liveRoom", live_room}}}}},
        {"CurrentRoom", {{"roomInfo", json::object()}}}};
}

std::string live_state_without_stream_data(const std::string& room_id_json)
{
    // The room id is inserted as raw JSON, so the caller decides whether it is a quoted string or
    // a bare number. The room has live status 2 but no streamData.
    return R"({"LiveRoom":{"liveRoomUserInfo":{"user":{"uniqueId":"x","roomId":)" + room_id_json +
           R"(},"liveRoom":{"status":2,"title":"page title"}}},"CurrentRoom":{}})";
}

json offline_state()
{
    // Differs from a live page by status 4 instead of 2 and by an empty room id.
    return json{{"LiveRoom", {{"liveRoomUserInfo", {{"user", {{"roomId", ""}}}, {"liveRoom", {{"status", 4}}}}}}},
                {"CurrentRoom", json::object()}};
}

std::string page_with_state(const std::string& state_text)
{
    // The text goes in unescaped and unchecked, so broken JSON can be served on purpose; a closing
    // script tag inside it would end the element early. Another JSON script stands before it, so a
    // reader must go by the id.
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Live</title>\n"
           "<script id=\"__UNIVERSAL_DATA_FOR_REHYDRATION__\" type=\"application/json\">{}</script>\n"
           "<script id=\"SIGI_STATE\" type=\"application/json\">" +
           state_text +
           "</script>\n<script>window.ready = true;</script></head><body><div id=\"app\"></div></body></html>";
}

std::string blocked_page()
{
    return "<!DOCTYPE html><html><head><title>Please wait...</title></head>"
           "<body><p>Please wait...</p><script src=\"/challenge.js\"></script></body></html>";
}

FakeVideoSite::FakeVideoSite(const TestCertificate* certificate) : tls_(certificate != nullptr)
{
    if (certificate != nullptr) {
        // The setup function runs while the server object is built; if it returns false,
        // is_valid() below fails and the constructor throws.
        server_ = std::make_unique<httplib::SSLServer>([this, certificate](SSL_CTX& ctx) {
            SSL_CTX_set_msg_callback(&ctx, message_callback);
            // message_callback() gets this pointer back as its last argument, so the object must
            // stay in place while connections are open.
            SSL_CTX_set_msg_callback_arg(&ctx, this);
            return SSL_CTX_use_certificate(&ctx, certificate->certificate()) == 1 &&
                   SSL_CTX_use_PrivateKey(&ctx, certificate->key()) == 1;
        });
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) {
        throw std::runtime_error("the fake video site cannot start");
    }
    // Enough workers that slow answers (set_latency) never queue requests:
    // a request is counted when it arrives, not when a worker frees up.
    server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
    // Routes are registered before the listening thread starts, so no request can arrive while the
    // list is being built.
    install_routes();
    // The system picks a free port; a failure shows as a value that is not positive.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the fake video site cannot listen");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the loop runs, so wait for it before handing out the site.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeVideoSite::~FakeVideoSite()
{
    // Makes listen_after_bind() return, so that the join below can finish. Both come before the
    // members used by the handlers are destroyed.
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string FakeVideoSite::base_url() const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeVideoSite::api_base_url() const
{
    return base_url() + "/api";
}

void FakeVideoSite::install_routes()
{
    // Shared first step of the three routes. It locks the mutex itself and may sleep, so handlers
    // call it before taking their own lock.
    const auto note = [this](const httplib::Request& req) {
        std::vector<std::pair<std::string, std::string>> headers(req.headers.begin(), req.headers.end());
        std::function<void(const std::string&)> hook;
        std::chrono::milliseconds latency{0};
        {
            std::lock_guard lock(mutex_);
            ++counts_[req.path];
            // Only the headers of the latest request to a path are kept.
            headers_[req.path] = std::move(headers);
            // Copied so that it can be called without the lock: the hook may use the site's own
            // setters, and a change it makes already applies to the request being handled, because
            // the lookup comes later.
            hook = on_request_;
            latency = latency_;
            // True for paths that do not start with /api/, so the per-second figures leave the
            // backend's room info route out and include the webcast one.
            if (req.path.rfind("/api/", 0) != 0) {
                const auto second = static_cast<std::size_t>(
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
                        .count());
                if (by_second_.size() <= second) {
                    // Fills the seconds without requests with zeros, so the index stays the number
                    // of whole seconds since started_: a request at 2.7 s counts in slot 2.
                    by_second_.resize(second + 1, 0);
                }
                ++by_second_[second];
            }
        }
        if (hook) {
            hook(req.path);
        }
        if (latency > std::chrono::milliseconds::zero()) {
            std::this_thread::sleep_for(latency);
        }
    };
    server_->Get(R"(/@([^/]+)/live)", [this, note](const httplib::Request& req, httplib::Response& res) {
        note(req);
        std::lock_guard lock(mutex_);
        // The captured part of the path is the key: /@demo/live looks up demo.
        const auto found = pages_.find(req.matches[1]);
        if (found == pages_.end()) {
            res.status = 404;
            res.set_content("<!DOCTYPE html><html><body>Not found</body></html>", "text/html; charset=utf-8");
            return;
        }
        res.status = found->second.status;
        // Filled by set_redirect() only; other pages go out without the header.
        if (!found->second.location.empty()) {
            res.set_header("Location", found->second.location);
        }
        res.set_content(found->second.body, "text/html; charset=utf-8");
    });
    server_->Get("/webcast/room/info/", [this, note](const httplib::Request& req, httplib::Response& res) {
        note(req);
        const auto query = req.target.find('?');
        std::lock_guard lock(mutex_);
        // Keeps the query as it was sent, not decoded, so tests can check its encoding and order.
        // It is logged before the lookup, so unknown rooms show up too.
        webcast_queries_.push_back(query == std::string::npos ? "" : req.target.substr(query + 1));
        const auto found = webcast_rooms_.find(req.get_param_value("room_id"));
        if (found == webcast_rooms_.end()) {
            res.status = 404;
            res.set_content(R"({"status_code":4003110,"data":{}})", "application/json");
            return;
        }
        res.status = found->second.status;
        res.set_content(found->second.body, "application/json");
    });
    server_->Get("/api/tiktok/room_info", [this, note](const httplib::Request& req, httplib::Response& res) {
        note(req);
        const auto query = req.target.find('?');
        std::lock_guard lock(mutex_);
        room_info_queries_.push_back(query == std::string::npos ? "" : req.target.substr(query + 1));
        // A missing parameter reads as an empty string, which is then looked up like any other id.
        const auto found = room_info_.find(req.get_param_value("iyara"));
        if (found == room_info_.end()) {
            res.status = 404;
            res.set_content(R"({"ok":false,"error":"room not found"})", "application/json");
            return;
        }
        res.set_content(found->second, "application/json");
    });
}

void FakeVideoSite::set_live(const std::string& username, const std::string& stream_url, const std::string& title,
                             StreamQuality quality)
{
    set_state_text(username, live_state(stream_url, title, quality).dump());
}

void FakeVideoSite::set_live_via_room_info(const std::string& username, const std::string& room_id,
                                           const std::optional<std::string>& stream_url,
                                           const std::optional<std::string>& title)
{
    // A value that is not given leaves its key out altogether instead of writing null.
    json data = json::object();
    if (stream_url) {
        data["stream_url"] = {{"rtmp_pull_url", *stream_url}};
    }
    if (title) {
        data["title"] = *title;
    }
    // Set before the page, so a client that sees the new page already finds the room info it leads
    // to.
    set_room_info(room_id, json{{"ok", true}, {"data", data}}.dump());
    // dump() turns the id into a quoted and escaped JSON string.
    set_state_text(username, live_state_without_stream_data(json(room_id).dump()));
}

void FakeVideoSite::set_offline(const std::string& username)
{
    set_state_text(username, offline_state().dump());
}

void FakeVideoSite::set_blocked(const std::string& username)
{
    set_page(username, blocked_page(), 403);
}

void FakeVideoSite::set_state_text(const std::string& username, const std::string& state_text)
{
    set_page(username, page_with_state(state_text));
}

void FakeVideoSite::set_page(const std::string& username, std::string body, int status)
{
    std::lock_guard lock(mutex_);
    // Replaces the whole entry, so an earlier redirect address or status does not linger.
    pages_[username] = PageEntry{status, std::move(body), {}};
}

void FakeVideoSite::set_redirect(const std::string& username, const std::string& location, int status)
{
    std::lock_guard lock(mutex_);
    pages_[username] = PageEntry{status, "moved", location};
}

void FakeVideoSite::remove(const std::string& username)
{
    std::lock_guard lock(mutex_);
    // The page then answers 404; counts and headers recorded for it stay. An unknown name changes
    // nothing.
    pages_.erase(username);
}

void FakeVideoSite::set_room_info(const std::string& room_id, std::string body)
{
    std::lock_guard lock(mutex_);
    room_info_[room_id] = std::move(body);
}

void FakeVideoSite::set_webcast_room_info(const std::string& room_id, std::string body, int status)
{
    std::lock_guard lock(mutex_);
    webcast_rooms_[room_id] = PageEntry{status, std::move(body), {}};
}

std::vector<std::string> FakeVideoSite::webcast_queries() const
{
    std::lock_guard lock(mutex_);
    return webcast_queries_;
}

void FakeVideoSite::set_latency(std::chrono::milliseconds latency)
{
    std::lock_guard lock(mutex_);
    // Applies to requests noted from now on; one already sleeping keeps its old delay.
    latency_ = latency;
}

std::vector<int> FakeVideoSite::site_requests_by_second() const
{
    std::lock_guard lock(mutex_);
    return by_second_;
}

int FakeVideoSite::peak_site_requests_per_second() const
{
    std::lock_guard lock(mutex_);
    // The slots are fixed seconds and not a sliding window: five requests at 1.9 s and five at 2.1
    // s give a peak of 5. The empty case is handled first because there would be no element to
    // read.
    return by_second_.empty() ? 0 : *std::max_element(by_second_.begin(), by_second_.end());
}

int FakeVideoSite::request_count(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(path);
    // Uses find() so that asking about a path does not add it to the map.
    return found == counts_.end() ? 0 : found->second;
}

std::vector<std::string> FakeVideoSite::room_info_queries() const
{
    std::lock_guard lock(mutex_);
    return room_info_queries_;
}

std::vector<std::pair<std::string, std::string>> FakeVideoSite::last_headers(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const auto found = headers_.find(path);
    return found == headers_.end() ? std::vector<std::pair<std::string, std::string>>{} : found->second;
}

std::vector<ClientHello> FakeVideoSite::client_hellos() const
{
    std::lock_guard lock(mutex_);
    return hellos_;
}

void FakeVideoSite::set_on_request(std::function<void(const std::string& path)> hook)
{
    std::lock_guard lock(mutex_);
    // An empty function removes the hook, as it is tested before each call.
    on_request_ = std::move(hook);
}

void FakeVideoSite::record_hello(ClientHello hello)
{
    std::lock_guard lock(mutex_);
    // Adds one entry per ClientHello, not per request, so requests on a reused connection add
    // nothing.
    hellos_.push_back(std::move(hello));
}

}  // namespace orvella::test
