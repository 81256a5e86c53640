#include <filesystem>
#include <utility>

#include "core/app_services.hpp"
#include "core/platform/standard_streams.hpp"
#include "gui/app_window.hpp"

int main(int argc, char** argv)
{
    orvella::platform::open_closed_standard_streams();
    // The application's own services, built once the window holds the data folder.
    return orvella::gui::run(argc, argv, [](const std::filesystem::path& data_dir) {
        orvella::AppServicesOptions options;
        options.data_dir = data_dir;
        return orvella::build_app_services(std::move(options));
    });
}
