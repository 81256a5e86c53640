#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/app_services.hpp"
#include "core/base/config.hpp"
#include "core/platform/standard_streams.hpp"
#include "core/services/logging.hpp"
#include "headless/command_line.hpp"
#include "headless/creator_commands.hpp"
#include "headless/listings.hpp"
#include "headless/service_run.hpp"
#include "headless/stop_signals.hpp"

namespace orvella::headless {
namespace {

// The commands that read or change the lists: the same services as the
// desktop application builds, without its lock (the stores' own locks keep
// their changes apart from the running program's).
int run_command(const Invocation& invocation, Streams streams)
{
    logging::setup_logging();
    auto built = build_app_services();
    if (!built) {
        report_error(streams.err, built.error().message);
        return EXIT_FAILED;
    }
    const AppServices& services = built.value();
    switch (invocation.command) {
    case Command::add:
        return add_creators(services, invocation, streams);
    case Command::remove:
        return remove_creators(services, invocation, streams);
    case Command::start:
        return switch_monitoring(services, invocation, true, streams);
    case Command::pause:
        return switch_monitoring(services, invocation, false, streams);
    case Command::list:
        return list_creators(services, invocation, streams);
    case Command::recordings:
        return list_recordings(services, invocation, streams);
    default:
        return EXIT_USAGE;
    }
}

int run_program(const std::vector<std::string>& arguments)
{
    const Parsed parsed = parse_command_line(arguments);
    if (!parsed.invocation) {
        std::cerr << PROGRAM << ": " << parsed.usage_error << " (see " << PROGRAM << " --help)\n";
        return EXIT_USAGE;
    }
    const Invocation& invocation = *parsed.invocation;
    switch (invocation.command) {
    case Command::help:
        std::cout << help_text();
        return EXIT_OK;
    case Command::version:
        std::cout << PROGRAM << ' ' << config::APP_VERSION << '\n';
        return EXIT_OK;
    case Command::run: {
        // Before any thread exists, so that every thread holds them back.
        const auto signals = StopSignals::install();
        return run_service(*signals);
    }
    default:
        return run_command(invocation, Streams{std::cout, std::cerr});
    }
}

// Writes out standard output. What a command printed is its result: when it
// could not all be written (a full disk, a closed file), the command failed
// and standard error says so.
int with_output_written(int status)
{
    errno = 0;
    std::cout.flush();
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout.good();
    if (!failed) {
        return status;
    }
    const int error = errno;
    std::cerr << PROGRAM << ": cannot write the output"
              << (error != 0 ? ": " + std::generic_category().message(error) : std::string()) << '\n';
    return status == EXIT_OK ? EXIT_FAILED : status;
}

}  // namespace
}  // namespace orvella::headless

int main(int argc, char** argv)
{
    orvella::platform::open_closed_standard_streams();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = orvella::headless::run_program(arguments);
    // Recording and watch threads are never joined: write out what is
    // buffered and end here, before any static object is destroyed under them.
    orvella::logging::flush_all();
    status = orvella::headless::with_output_written(status);
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
