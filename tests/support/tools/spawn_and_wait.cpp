// Starts a child the way the application does and waits for it, so that a
// test can end this program abruptly and see what becomes of the child.
//
//   spawn_and_wait {ends-with-us|independent} PID_FILE PROGRAM [ARGS...]
//
// The child's process id is written to PID_FILE once it runs.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform/process.hpp"

int main(int argc, char** argv)
{
    if (argc < 4) {
        return 2;
    }
    const auto lifetime = std::strcmp(argv[1], "ends-with-us") == 0 ? orvella::process::Lifetime::EndsWithUs
                                                                    : orvella::process::Lifetime::Independent;
    const std::vector<std::string> command(argv + 3, argv + argc);
    auto child = orvella::process::Child::spawn(command, orvella::process::Output::Discard, lifetime);
    if (!child) {
        return 3;
    }
    std::ofstream(argv[2]) << child.value()->pid() << '\n';
    (void)child.value()->wait();
    return 0;
}
