#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace orvella::platform {

// One run of a child program that is fed on standard input and read back
// from standard output. The program gets no shell: argv[0] is its path. It is
// started and reaped by the process module (process::Child), so it starts as
// every child does (signals at their defaults, only the three standard
// descriptors) and is ended with the others at shutdown.
struct PipedRun {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> set_env;  // added to (or replacing in) our environment
    std::vector<std::string> unset_env;
    std::string input;                               // written to standard input, which is then closed
    std::chrono::milliseconds deadline{30000};       // the child is stopped after this long
    std::size_t max_output = std::size_t{64} << 20;  // standard output beyond this stops the child
};

struct PipedOutput {
    int exit_code = -1;  // as process::Child gives it: minus the signal number when a signal ended it
    std::string out;
    std::string err;  // the last 64 KiB of standard error
};

// Runs the child to its end and always reaps it. Running out of time or
// output space stops it (terminate, then kill) and is an error.
Result<PipedOutput> run_piped(const PipedRun& run);

}  // namespace orvella::platform
