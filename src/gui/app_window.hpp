#pragma once

namespace orvella::gui {

// The program's entry: builds the application window and runs the event loop.
int run(int argc, char** argv);

}  // namespace orvella::gui
