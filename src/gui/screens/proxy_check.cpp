/*
 * Runs one request, through a proxy or directly, and turns the outcome into a sentence and a
 * colour for the status line. live_check_fetch supplies the real request, while check_proxy
 * accepts any callable of that shape. A failure, whether returned or thrown, ends up in the same
 * Result, and its message passes through scrub_proxy_secrets and then one_line before it is shown.
 */
#include "gui/screens/proxy_check.hpp"

#include <algorithm>
#include <exception>

#include "core/base/text.hpp"
#include "core/capture/browser_request.hpp"
#include "gui/theme.hpp"

namespace orvella::gui {
namespace {

// Long enough for a full curl message, short enough for one status line.
constexpr std::size_t MAX_ERROR_CHARS = 300;

// One line, without the tool's trailing newline, capped.
std::string one_line(std::string text)
{
    // A message ending in "\r\n" leaves two spaces here, which trim then takes off. Text that is
    // blank after that becomes "unknown error".
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    text = text::shorten(text::trim(text), MAX_ERROR_CHARS);
    return text.empty() ? std::string("unknown error") : text;
}

}  // namespace

SiteFetch live_check_fetch()
{
    return [](const std::string& url, const std::optional<std::string>& proxy) -> Result<long> {
        browser::PageRequest request;
        request.url = url;
        request.proxy = proxy;
        // The home page only needs to start arriving; its size does not matter.
        request.max_body_bytes = std::size_t{16} << 20;
        auto page = browser::fetch_page(request);
        if (!page) {
            return page.error();
        }
        return page.value().status;
    };
}

ProxyCheckReport check_proxy(const SiteFetch& fetch, const std::string& url,
                             const std::optional<std::string>& proxy_url, const ProxySettings& proxy)
{
    // Starts as a failure, so an empty `fetch` is reported as an error rather than throwing
    // std::bad_function_call.
    Result<long> status = Error{"no request path"};
    try {
        if (fetch) {
            status = fetch(url, proxy_url);
        }
    } catch (const std::exception& error) {
        status = Error{error.what()};
    } catch (...) {
        status = Error{"unknown failure"};
    }

    // With no proxy the test proves nothing about one, so even a good answer is only a warning.
    if (!proxy_url) {
        if (!status) {
            return {"No proxy in use: " + url + " could not be reached: " +
                        one_line(scrub_proxy_secrets(status.error().message, proxy_url, proxy)),
                    COLORS["danger"]};
        }
        return {"No proxy in use: " + url + " answered HTTP " + std::to_string(status.value()) + " without one.",
                COLORS["warning"]};
    }
    const std::string display = proxy_display(*proxy_url);
    if (!status) {
        return {"Proxy test failed through " + display + ": " +
                    one_line(scrub_proxy_secrets(status.error().message, proxy_url, proxy)),
                COLORS["danger"]};
    }
    const std::string answer = url + " answered HTTP " + std::to_string(status.value()) + " through " + display + ".";
    // A 403 gives the warning below; a 200 or a 302 counts as success.
    if (status.value() >= 400) {
        // The proxy carried the request; the site turned it down.
        return {"Proxy works, but " + answer, COLORS["warning"]};
    }
    return {"Proxy works: " + answer, COLORS["success"]};
}

}  // namespace orvella::gui
