#pragma once

#include <optional>
#include <string>

namespace orvella {

// What one live check of one creator found. Live with a stream URL means
// there is something to record; live without one means the creator is live
// but nothing can be recorded in this pass. The URL, when there is one, has
// been checked to be a stream address (http, https, rtmp) that is safe to
// hand to the encoder.
struct LiveCheckResult {
    bool live = false;
    std::optional<std::string> stream_url;
    std::optional<std::string> title;  // may carry HTML character references
    // The site's firewall answered instead of the page: the creator may be
    // live without our knowing.
    bool blocked = false;
    // Why the check failed, when it did (already logged by the check).
    std::optional<std::string> error;
    // The check gave up before a request because the monitor is stopping;
    // nothing was logged and nothing is known.
    bool cancelled = false;
};

}  // namespace orvella
