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
    return orvella::gui::run(argc, argv);
}
