#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace orvella {

// Installer progress: a fraction from 0 to 1 and a message, called on the
// installer's own thread.
using ProgressCallback = std::function<void(double fraction, const std::string& message)>;

// Hands reports to a callback: clamps the fraction to 0..1, swallows what the
// callback throws, and does nothing without a callback.
class ProgressReporter final {
public:
    explicit ProgressReporter(ProgressCallback callback) : callback_(std::move(callback)) {}
    void operator()(double fraction, const std::string& message) const;

private:
    ProgressCallback callback_;
};

inline constexpr std::size_t DOWNLOAD_BLOCK_BYTES = 262144;  // 256 KiB

struct DownloadLimits {
    std::chrono::seconds io_timeout{180};  // connecting, and the longest wait for more bytes
    std::size_t max_bytes = std::size_t{512} << 20;
};

// GETs a whole file into memory with User-Agent "Orvella/1.0", following
// redirects. After each 256 KiB block (and the last, shorter one) it reports
// start + (end - start) * count / Content-Length, or the middle of the span
// when the length is unknown, with "<label>… <whole MiB> MB". A status
// outside 200..299 is a failure.
Result<std::string> download_with_progress(const std::string& url, std::string_view label, double start, double end,
                                           const ProgressReporter& report, const DownloadLimits& limits = {});

}  // namespace orvella
