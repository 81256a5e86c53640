#include "core/platform/process.hpp"

// What is the same on every system; starting, reaping and signalling are in
// process_posix.cpp and process_windows.cpp.

namespace orvella::process {

Result<int> Child::answer() const
{
    if (ended_->error) {
        return *ended_->error;
    }
    return *ended_->code;
}

Result<int> Child::wait()
{
    std::unique_lock lock(mutex_);
    ended_cv_.wait(lock, [this] { return ended_.has_value(); });
    return answer();
}

Result<std::optional<int>> Child::wait_for(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!ended_cv_.wait_for(lock, timeout, [this] { return ended_.has_value(); })) {
        return std::optional<int>{};
    }
    auto code = answer();
    if (!code) {
        return code.error();
    }
    return std::optional<int>{code.value()};
}

std::optional<int> Child::exit_code() const
{
    std::lock_guard lock(mutex_);
    if (!ended_) {
        return std::nullopt;
    }
    return ended_->code;
}

bool Child::ended() const
{
    std::lock_guard lock(mutex_);
    return ended_.has_value();
}

Result<Completed> run_and_capture(const std::vector<std::string>& argv)
{
    auto child = Child::spawn(argv, Output::Capture);
    if (!child) {
        return child.error();
    }
    auto output = child.value()->read_output();
    auto code = child.value()->wait();
    if (!code) {
        return code.error();
    }
    if (!output) {
        return output.error();
    }
    return Completed{code.value(), std::move(output).value()};
}

}  // namespace orvella::process
