#include "core/platform/piped_child.hpp"

#include <algorithm>

namespace orvella::platform::piped {
namespace {

Error not_finished(const PipedRun& run)
{
    return Error{run.argv.front() + " did not finish within " + std::to_string(run.deadline.count()) + " ms"};
}

}  // namespace

Result<std::unique_ptr<process::Child>> start(const PipedRun& run, process::NativeStream input,
                                              process::NativeStream output, process::NativeStream error)
{
    process::SpawnOptions options;
    options.input = input;
    options.output = output;
    options.error = error;
    options.set_env = run.set_env;
    options.unset_env = run.unset_env;
    auto child = process::Child::spawn(run.argv, options);
    if (!child && child.error().code) {
        // The system's reason, said the way the callers quote it.
        return error_from_code("cannot start " + run.argv.front(), child.error().code);
    }
    return child;
}

void stop(process::Child& child)
{
    (void)child.terminate();
    if (auto ended = child.wait_for(std::chrono::milliseconds(1000)); ended && ended.value()) {
        return;
    }
    (void)child.kill();
    (void)child.wait();
}

Result<PipedOutput> finish(const PipedRun& run, process::Child& child, Ended ended, PipedOutput output,
                           std::chrono::steady_clock::time_point end)
{
    if (ended == Ended::too_much_output) {
        stop(child);
        return Error{run.argv.front() + " wrote more than " + std::to_string(run.max_output) + " bytes"};
    }
    if (ended == Ended::out_of_time) {
        stop(child);
        return not_finished(run);
    }
    // Both outputs are closed; the child is ending. Give it what is left of the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    auto code = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!code) {
        output.exit_code = -1;  // it could not be collected: nothing left to wait for
        return output;
    }
    if (!code.value()) {
        stop(child);
        return not_finished(run);
    }
    output.exit_code = *code.value();
    return output;
}

}  // namespace orvella::platform::piped
