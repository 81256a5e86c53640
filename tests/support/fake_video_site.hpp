#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

namespace httplib {
class Server;
}

namespace orvella::test {

class TestCertificate;

// Which qualities the page's stream data offers.
enum class StreamQuality { Hd, Origin, Both, Neither };

// The embedded state of a live page, as the site writes it.
nlohmann::json live_state(const std::string& stream_url, const std::string& title,
                          StreamQuality quality = StreamQuality::Hd);
// A live creator whose page carries no stream data: the room id is given as
// raw JSON (a number, or a quoted text).
std::string live_state_without_stream_data(const std::string& room_id_json);
nlohmann::json offline_state();
// A full HTML page holding `state_text` in its SIGI_STATE script.
std::string page_with_state(const std::string& state_text);
std::string blocked_page();

// What the fake site saw of one TLS ClientHello.
struct ClientHello {
    std::vector<int> extensions;                   // in the order sent
    std::vector<int> ciphers;                      // two-byte cipher suite values
    std::vector<int> cert_compression_algorithms;  // from extension 27
};

// A local stand-in for the video site: "/@{username}/live" pages set per
// username at run time, the site's "/webcast/room/info/", and the backend's
// "/api/tiktok/room_info". Listens
// on 127.0.0.1 only; with a certificate it speaks HTTPS and records each
// ClientHello. Unknown usernames get a 404 page without state.
class FakeVideoSite final {
public:
    explicit FakeVideoSite(const TestCertificate* certificate = nullptr);
    ~FakeVideoSite();
    FakeVideoSite(const FakeVideoSite&) = delete;
    FakeVideoSite& operator=(const FakeVideoSite&) = delete;

    [[nodiscard]] std::string base_url() const;      // "http(s)://127.0.0.1:PORT"
    [[nodiscard]] std::string api_base_url() const;  // base_url() + "/api"
    [[nodiscard]] int port() const { return port_; }

    void set_live(const std::string& username, const std::string& stream_url, const std::string& title,
                  StreamQuality quality = StreamQuality::Hd);
    // Live, with the stream URL left to the room-info answer for `room_id`.
    void set_live_via_room_info(const std::string& username, const std::string& room_id,
                                const std::optional<std::string>& stream_url, const std::optional<std::string>& title);
    // Live with `stream_url` while `on_air` answers true, offline otherwise;
    // asked at every request (a broadcast that runs, drops and ends).
    void set_live_while(const std::string& username, std::function<bool()> on_air, const std::string& stream_url,
                        const std::string& title);
    void set_offline(const std::string& username);
    void set_blocked(const std::string& username);
    void set_state_text(const std::string& username, const std::string& state_text);
    void set_page(const std::string& username, std::string body, int status = 200);
    // The page answers `status` with a Location header.
    void set_redirect(const std::string& username, const std::string& location, int status = 302);
    void remove(const std::string& username);

    // The body answered for "iyara={room_id}" (any status 200).
    void set_room_info(const std::string& room_id, std::string body);
    // The site's own room-information endpoint ("/webcast/room/info/"):
    // the answer for "room_id={room_id}"; other rooms get a 404.
    void set_webcast_room_info(const std::string& room_id, std::string body, int status = 200);
    // Raw query strings of the webcast room-info requests, in arrival order.
    [[nodiscard]] std::vector<std::string> webcast_queries() const;

    // Every request (pages, backend, webcast) is answered this much later.
    void set_latency(std::chrono::milliseconds latency);
    // Requests to the video site itself (live pages and the webcast
    // endpoint, not the backend), counted by second of arrival since the
    // site started: element i holds the requests of second i.
    [[nodiscard]] std::vector<int> site_requests_by_second() const;
    [[nodiscard]] int peak_site_requests_per_second() const;

    [[nodiscard]] int request_count(const std::string& path) const;
    // Raw query strings of the room-info requests, in arrival order.
    [[nodiscard]] std::vector<std::string> room_info_queries() const;
    // Request headers of the last request for `path`, sorted by name.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> last_headers(const std::string& path) const;
    [[nodiscard]] std::vector<ClientHello> client_hellos() const;
    // Runs on the server's thread for every request, while the client waits.
    void set_on_request(std::function<void(const std::string& path)> hook);

    // Called by the TLS layer; public for the C callback only.
    void record_hello(ClientHello hello);

private:
    struct PageEntry {
        int status = 200;
        std::string body;
        std::string location;            // sent as a Location header when not empty
        std::function<bool()> on_air{};  // when set: `body` while true, an offline page otherwise
    };

    void install_routes();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    mutable std::mutex mutex_;
    std::map<std::string, PageEntry> pages_;
    std::map<std::string, std::string> room_info_;
    std::map<std::string, PageEntry> webcast_rooms_;
    std::vector<std::string> webcast_queries_;
    std::chrono::milliseconds latency_{0};
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::vector<int> by_second_;
    std::map<std::string, int> counts_;
    std::vector<std::string> room_info_queries_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> headers_;
    std::vector<ClientHello> hellos_;
    std::function<void(const std::string&)> on_request_;
};

// Points the addresses the application reads from the environment (the
// web page, the backend, the site's room information) at `site` while it lives.
class FakeSiteAddresses final {
public:
    explicit FakeSiteAddresses(const FakeVideoSite& site)
        : web_("ORVELLA_WEB_BASE_URL", site.base_url()), api_("ORVELLA_API_BASE_URL", site.api_base_url()),
          webcast_("ORVELLA_WEBCAST_BASE_URL", site.base_url())
    {
    }

private:
    ScopedEnv web_;
    ScopedEnv api_;
    ScopedEnv webcast_;
};

}  // namespace orvella::test
