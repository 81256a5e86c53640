#include "gui/screens/splash_services.hpp"

#include "core/base/config.hpp"
#include "core/services/binaries.hpp"
#include "core/services/ffmpeg_bootstrap.hpp"
#include "core/services/telemetry.hpp"

namespace orvella::gui {

SplashServices default_splash_services()
{
    SplashServices services;
    services.tools_present = []() -> Result<bool> {
        for (std::string_view tool : config::DEPENDENCIES) {
            auto found = binaries::resolve_binary(tool);
            if (!found) {
                return found.error();
            }
            if (!found.value()) {
                return false;
            }
        }
        return true;
    };
    services.install_tools = [](const InstallProgress& progress) {
        const InstallResult result = ensure_recorder_binaries(progress);
        return InstallOutcome{result.ok, result.error};
    };
    services.report_install_ping = [] { (void)orvella::report_install_ping(); };
    services.check_update = [](std::string_view current) { return orvella::check_update(current); };
    return services;
}

}  // namespace orvella::gui
