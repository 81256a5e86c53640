/*
 * Builds one child run from a binary, its arguments and a fixed environment, and folds a run that
 * failed into the same CommandRun as a finished one.
 */
#include "support/headless_command.hpp"

#include "core/platform/piped_child.hpp"

namespace orvella::test {

CommandRun run_headless(const std::string& binary, const std::filesystem::path& home,
                        const std::vector<std::string>& arguments)
{
    platform::PipedRun run;
    // The binary comes first as argv[0]; the caller's arguments follow in their order.
    run.argv.push_back(binary);
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    run.set_env = {{"HOME", home.string()}, {"TZ", "UTC"}};
    run.deadline = std::chrono::seconds(60);
    auto ran = platform::run_piped(run);
    if (!ran) {
        return CommandRun{-1, {}, ran.error().message};
    }
    return CommandRun{ran.value().exit_code, std::move(ran.value().out), std::move(ran.value().err)};
}

}  // namespace orvella::test
