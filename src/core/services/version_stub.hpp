#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/services/api_client.hpp"

namespace orvella {

// What the backend says about newer versions. The server decides; the
// application never compares versions itself.
struct UpdateInfo {
    bool update_available = false;
    std::string current_version;
    std::string latest_version;               // the current version when the server names none
    std::optional<std::string> download_url;  // as sent; absent when missing or not text
    std::optional<std::string> message;       // as sent; absent when missing or not text
};

// Asks GET /version?current=<version>. Every failure ends as "no update".
UpdateInfo check_update(std::string_view current_version);
UpdateInfo check_update(const api::ApiClient& client, std::string_view current_version);

// Reads the record out of an envelope of the version call.
UpdateInfo update_info_from_envelope(const api::Envelope& envelope, std::string_view current_version);

}  // namespace orvella
