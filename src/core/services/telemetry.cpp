/*
 * Builds a small JSON report of the device id, host name, operating system and application
 * version, and posts it through the API client. The overload without arguments gathers these
 * inputs and passes them to the other, which builds the payload and sends it.
 */
#include "core/services/telemetry.hpp"

#include "core/base/config.hpp"
#include "core/platform/os_facts.hpp"
#include "core/services/device_id.hpp"

namespace orvella {

SystemFacts system_facts()
{
    return SystemFacts{os_facts::host_name(), os_facts::os_name(), os_facts::os_release()};
}

nlohmann::ordered_json install_ping_payload(std::string_view device_id, const SystemFacts& facts)
{
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["device_id"] = std::string(device_id);
    payload["pc_name"] = facts.host_name;
    payload["os_name"] = facts.os_name;
    payload["os_version"] = facts.os_version;
    payload["app_version"] = std::string(config::APP_VERSION);
    return payload;
}

api::Envelope report_install_ping(const api::ApiClient& client, std::string_view device_id, const SystemFacts& facts)
{
    // The envelope goes back unexamined, so judging the outcome is left to the caller.
    return client.post_json("/install/ping", install_ping_payload(device_id, facts));
}

api::Envelope report_install_ping()
{
    return report_install_ping(api::ApiClient(), device_id::get_device_id(), system_facts());
}

}  // namespace orvella
