// Sets up logging as the application does and logs COUNT lines, a little
// apart; exits with status 0 if it got to the end.
//
//   log_lines COUNT
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/services/logging.hpp"

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 10;
    orvella::logging::setup_logging();
    const auto log = orvella::logging::get_logger("tool");
    for (int i = 0; i < count; ++i) {
        log->info("Line {} of a long run", i);
        orvella::logging::flush_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
