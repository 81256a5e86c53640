#include "core/platform/http.hpp"

#include <algorithm>
#include <cctype>

#include "core/platform/ca_bundle.hpp"
#include "core/platform/curl_library.hpp"
#include "core/text.hpp"

namespace orvella::http {
namespace {

struct Transfer {
    const curl_library::Api* curl_api = nullptr;
    const Request* request = nullptr;
    Response* response = nullptr;
    CURL* curl = nullptr;
    bool too_large = false;
    bool aborted = false;
    bool body_started = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view chunk(data, bytes);
    if (!transfer->body_started) {
        transfer->body_started = true;
        if (transfer->request->on_response) {
            long status = 0;
            transfer->curl_api->easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
            if (!transfer->request->on_response(status, transfer->response->headers)) {
                transfer->aborted = true;
                return 0;
            }
        }
    }
    if (transfer->request->on_data) {
        if (!transfer->request->on_data(chunk)) {
            transfer->aborted = true;
            return 0;
        }
        return bytes;
    }
    if (transfer->response->body.size() + bytes > transfer->request->max_body_bytes) {
        transfer->too_large = true;
        return 0;
    }
    transfer->response->body.append(chunk);
    return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        transfer->response->headers.clear();  // a new response after a redirect
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return bytes;
    }
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
    }
    transfer->response->headers.emplace_back(std::move(name), std::string(value));
    return bytes;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%XX" becomes its byte; anything else, a lone "%" included, stays as it is.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with)
{
    if (what.empty()) {
        return;
    }
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return std::nullopt;
}

Result<Response> send(const Request& request)
{
    std::string unavailable;
    const curl_library::Api* api = curl_library::api(&unavailable);
    if (api == nullptr) {
        return Error{unavailable};
    }
    std::optional<std::string> proxy;
    if (request.proxy) {
        auto checked = curl_proxy_url(*request.proxy);
        if (!checked) {
            return checked.error();
        }
        proxy = std::move(checked.value());
    }
    auto trust = CaBundleFile::create();
    if (!trust) {
        return trust.error();
    }
    CURL* curl = api->easy_init();
    if (curl == nullptr) {
        return Error{"cannot create an HTTP client"};
    }
    Response response;
    Transfer transfer{api, &request, &response, curl};
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string line = name;
        line.append(": ").append(value);
        header_list = api->slist_append(header_list, line.c_str());
    }

    api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on TLS, a redirect may not take the request (and what it carries) off it.
    api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, text::is_https(request.url) ? "https" : "http,https");
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    api->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    api->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    api->easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    api->easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    api->easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.stall_timeout.count() > 0) {
        api->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    }
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    api->easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    // Only the proxy asked for: none from the environment, and NO_PROXY may
    // not route around the one given.
    api->easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    api->easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (request.method == "POST") {
        api->easy_setopt(curl, CURLOPT_POST, 1L);
        api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        api->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method != "GET") {
        api->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            api->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    if (trust.value()) {
        const std::string bundle = trust.value()->path().string();
        api->easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
        api->easy_setopt(curl, CURLOPT_PROXY_CAINFO, bundle.c_str());
    }

    const CURLcode code = api->easy_perform(curl);
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    if (api->easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        response.effective_url = effective;
    }
    api->slist_free_all(header_list);
    api->easy_cleanup(curl);

    if (code != CURLE_OK) {
        if (transfer.too_large) {
            return Error{"response larger than " + std::to_string(request.max_body_bytes) + " bytes"};
        }
        if (transfer.aborted) {
            return Error{"transfer aborted"};
        }
        std::string message = error_buffer[0] != '\0' ? std::string(error_buffer) : api->easy_strerror(code);
        if (proxy) {
            message = redact_proxy_password(std::move(message), *proxy);
        }
        return Error{message};
    }
    return response;
}

std::string with_query(std::string url, std::string_view key, std::string_view value)
{
    const auto fragment = url.find('#');
    std::string tail;
    if (fragment != std::string::npos) {
        tail = url.substr(fragment);
        url.erase(fragment);
    }
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += text::percent_encode(key) + "=" + text::percent_encode(value);
    return url + tail;
}

Result<std::string> curl_proxy_url(std::string_view proxy)
{
    static constexpr std::string_view schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    const auto separator = proxy.find("://");
    if (separator == std::string_view::npos) {
        return "http://" + std::string(proxy);
    }
    const std::string scheme = lower(proxy.substr(0, separator));
    const std::string rest(proxy.substr(separator + 3));
    // curl would read a bare "socks" as SOCKS4, which has no password; the
    // settings offer it beside socks4 as the generic choice, so it means SOCKS5.
    if (scheme == "socks") {
        return "socks5://" + rest;
    }
    if (std::find(std::begin(schemes), std::end(schemes), scheme) == std::end(schemes)) {
        return Error{"unsupported proxy scheme \"" + scheme + "\""};
    }
    return scheme + "://" + rest;
}

std::string redact_proxy_password(std::string text, std::string_view proxy)
{
    const auto separator = proxy.find("://");
    const auto start = separator == std::string_view::npos ? 0 : separator + 3;
    // The user information ends at an "@". Addresses made from the settings
    // encode user and password, so it is the first one, but the host is kept
    // as typed and may hold another; an address typed whole may hold an
    // unencoded "@" in its password instead. Both readings are redacted.
    std::vector<std::string> secrets;
    for (const auto at : {proxy.find('@', start), proxy.rfind('@')}) {
        if (at == std::string_view::npos || at < start) {
            continue;
        }
        const std::string_view userinfo = proxy.substr(start, at - start);
        const auto colon = userinfo.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view password = userinfo.substr(colon + 1);
        secrets.emplace_back(password);
        secrets.push_back(percent_decode(password));
    }
    // Longest first, so that a shorter reading does not break up a longer one.
    std::stable_sort(secrets.begin(), secrets.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) {
        replace_all(text, secret, "***");
    }
    return text;
}

}  // namespace orvella::http
