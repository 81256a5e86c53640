#include <filesystem>
#include <utility>

#include "core/app_services.hpp"
#include "core/platform/install_layout.hpp"
#include "core/services/backend_helper.hpp"
#include "gui/app_window.hpp"

int main(int argc, char** argv)
{
    // A copy of this program started for one backend call answers it and ends.
    if (const auto served = orvella::backend_helper::serve_if_asked(argc, argv)) {
        return *served;
    }
    orvella::backend_helper::set_program(orvella::install_layout::executable_path());
    // The application's own services, built once the window holds the data folder.
    return orvella::gui::run(argc, argv, [](const std::filesystem::path& data_dir) {
        orvella::AppServicesOptions options;
        options.data_dir = data_dir;
        return orvella::build_app_services(std::move(options));
    });
}
