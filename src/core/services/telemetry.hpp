#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/services/api_client.hpp"

namespace orvella {

// The facts an install ping reports; each is empty text when the system gives none.
struct SystemFacts {
    std::string host_name;
    std::string os_name;
    std::string os_version;
};

SystemFacts system_facts();

// {device_id, pc_name, os_name, os_version, app_version}, in that order.
nlohmann::ordered_json install_ping_payload(std::string_view device_id, const SystemFacts& facts);

// POST /install/ping with this machine's payload; the envelope as it came.
// Sent on every start; nothing acts on the answer.
api::Envelope report_install_ping();
api::Envelope report_install_ping(const api::ApiClient& client, std::string_view device_id, const SystemFacts& facts);

}  // namespace orvella
