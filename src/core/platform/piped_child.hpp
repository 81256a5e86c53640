#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/platform/process.hpp"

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

// What run_piped does alike on every system (piped_child.cpp); the
// system's file has the loop that feeds and reads the three streams.
namespace piped {

// Starts the run's program with our ends `input`, `output` and `error` as
// its standard streams, and the run's environment.
Result<std::unique_ptr<process::Child>> start(const PipedRun& run, process::NativeStream input,
                                              process::NativeStream output, process::NativeStream error);

// Asks the child to end, then kills it; waited for either way.
void stop(process::Child& child);

// How the loop over the streams ended.
enum class Ended { outputs_closed, out_of_time, too_much_output };

// The run's outcome: after the outputs closed, the exit code (the child gets
// what is left until `end`); otherwise the child is stopped and it is an error.
Result<PipedOutput> finish(const PipedRun& run, process::Child& child, Ended ended, PipedOutput output,
                           std::chrono::steady_clock::time_point end);

}  // namespace piped

}  // namespace orvella::platform
