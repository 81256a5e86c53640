#include "core/services/archive_download.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/platform/http.hpp"

namespace orvella {
namespace {

constexpr std::size_t MIB = 1048576;

std::size_t content_length(const http::Headers& headers)
{
    for (const auto& [name, value] : headers) {
        if (name != "content-length") {
            continue;
        }
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // An unreadable length is treated like a missing one.
        return (ec == std::errc() && end == value.data() + value.size()) ? length : 0;
    }
    return 0;
}

}  // namespace

void ProgressReporter::operator()(double fraction, const std::string& message) const
{
    if (!callback_) {
        return;
    }
    try {
        callback_(std::clamp(fraction, 0.0, 1.0), message);
    } catch (...) {
        // A failing receiver must not stop an install.
    }
}

Result<std::string> download_with_progress(const std::string& url, std::string_view label, double start, double end,
                                           const ProgressReporter& report, const DownloadLimits& limits)
{
    std::string body;
    std::size_t expected = 0;
    std::size_t reported = 0;
    std::optional<std::string> failure;

    auto report_count = [&](std::size_t count) {
        // A compressed transfer can deliver more than its length; stay within the span.
        const double done =
            expected > 0 ? std::min(1.0, static_cast<double>(count) / static_cast<double>(expected)) : 0.5;
        const double fraction = start + (end - start) * done;
        report(fraction, std::string(label) + "\u2026 " + std::to_string(count / MIB) + " MB");
        reported = count;
    };

    http::Request request;
    request.url = url;
    request.headers.emplace_back("User-Agent", "Orvella/1.0");
    request.timeout = std::chrono::milliseconds(0);  // large files may take long; stalls may not
    request.connect_timeout = limits.io_timeout;
    request.stall_timeout = limits.io_timeout;
    request.on_response = [&](long status, const http::Headers& headers) {
        if (status < 200 || status > 299) {
            failure = "HTTP " + std::to_string(status);
            return false;
        }
        expected = content_length(headers);
        return true;
    };
    request.on_data = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > limits.max_bytes) {
            failure = "download larger than " + std::to_string(limits.max_bytes / MIB) + " MB";
            return false;
        }
        body.append(chunk);
        while (body.size() - reported >= DOWNLOAD_BLOCK_BYTES) {
            report_count(reported + DOWNLOAD_BLOCK_BYTES);
        }
        return true;
    };

    auto response = http::send(request);
    if (failure) {
        return Error{*failure};
    }
    if (!response) {
        return response.error();
    }
    const long status = response.value().status;
    if (status < 200 || status > 299) {
        return Error{"HTTP " + std::to_string(status)};  // an error without a body
    }
    if (body.size() > reported) {
        report_count(body.size());
    }
    return body;
}

}  // namespace orvella
