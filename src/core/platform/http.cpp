#include "core/platform/http.hpp"

#include <algorithm>
#include <cctype>

#include <curl/curl.h>

#include "core/base/proxy.hpp"
#include "core/base/text.hpp"
#include "core/platform/ca_bundle.hpp"

namespace orvella::http {
namespace {

struct Transfer {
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
            curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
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
    // Once per process, before the first handle, as libcurl asks.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        return Error{std::string("cannot initialise the HTTP client: ") + curl_easy_strerror(initialised)};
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
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return Error{"cannot create an HTTP client"};
    }
    Response response;
    Transfer transfer{&request, &response, curl};
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string line = name;
        line.append(": ").append(value);
        header_list = curl_slist_append(header_list, line.c_str());
    }

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on TLS, a redirect may not take the request (and what it carries) off it.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, text::is_https(request.url) ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.stall_timeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    // Only the proxy asked for: none from the environment, and NO_PROXY may
    // not route around the one given.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    if (trust.value()) {
        const std::string bundle = trust.value()->path().string();
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, bundle.c_str());
    }

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        response.effective_url = effective;
    }
    curl_slist_free_all(header_list);
    curl_easy_cleanup(curl);

    if (code != CURLE_OK) {
        if (transfer.too_large) {
            return Error{"response larger than " + std::to_string(request.max_body_bytes) + " bytes"};
        }
        if (transfer.aborted) {
            return Error{"transfer aborted"};
        }
        std::string message = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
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

}  // namespace orvella::http
