/*
 * Turns the answer of the version call into an UpdateInfo. The check_update overloads fetch the
 * envelope and hand it to update_info_from_envelope, which starts from "no update, latest equals
 * current" and overwrites only what the envelope supplies, so a failed call needs no path of its
 * own here.
 */
#include "core/services/version_stub.hpp"

namespace orvella {
namespace {

std::optional<std::string> text_field(const api::Envelope& envelope, std::string_view key)
{
    const auto it = envelope.find(key);
    if (it == envelope.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

UpdateInfo update_info_from_envelope(const api::Envelope& envelope, std::string_view current_version)
{
    UpdateInfo info;
    info.current_version = std::string(current_version);
    info.latest_version = std::string(current_version);
    // An envelope with neither a set "ok" nor an "error" is still read. The object check guards
    // the operator[] lookup below, which throws on any other JSON type.
    if (!envelope.is_object() || (!api::is_set(envelope, "ok") && envelope.contains("error"))) {
        return info;
    }
    info.update_available = api::is_set(envelope, "update_available");
    if (api::is_set(envelope, "latest_version")) {
        const auto& latest = envelope["latest_version"];
        // A version sent as a number still reads as one ("2" from 2).
        info.latest_version = latest.is_string() ? latest.get<std::string>() : latest.dump();
    }
    info.download_url = text_field(envelope, "download_url");
    info.message = text_field(envelope, "message");
    return info;
}

UpdateInfo check_update(const api::ApiClient& client, std::string_view current_version)
{
    const auto envelope = client.get_json("/version", {{"current", std::string(current_version)}});
    return update_info_from_envelope(envelope, current_version);
}

UpdateInfo check_update(std::string_view current_version)
{
    return check_update(api::ApiClient(), current_version);
}

}  // namespace orvella
