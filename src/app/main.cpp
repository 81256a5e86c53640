#include "gui/app_window.hpp"

int main(int argc, char** argv)
{
    return orvella::gui::run(argc, argv);
}
