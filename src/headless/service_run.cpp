#include "headless/service_run.hpp"

#include <filesystem>
#include <iostream>
#include <string>

#include "core/app_services.hpp"
#include "core/base/config.hpp"
#include "core/cross_process_sync.hpp"
#include "core/monitor/monitor_control.hpp"
#include "core/monitor/quit_sequence.hpp"
#include "core/platform/os_facts.hpp"
#include "core/services/binaries.hpp"
#include "core/services/ffmpeg_bootstrap.hpp"
#include "core/services/instance_lock.hpp"
#include "core/services/logging.hpp"
#include "headless/command_line.hpp"

namespace orvella::headless {
namespace {

int cannot_start(const std::string& reason, int status = EXIT_FAILED)
{
    std::cerr << "Cannot start " << config::APP_DISPLAY_NAME << ": " << reason << '\n';
    return status;
}

// The lock names another machine: unlike a copy here, which ends in time (the
// desktop's window is closed), that one is not seen to end, so starting again
// would only fail again.
bool held_elsewhere(const std::filesystem::path& data_dir)
{
    const auto holder = read_instance_holder(data_dir);
    return holder && !holder->host.empty() && holder->host != os_facts::host_name();
}

// The desktop's splash makes sure of the tools; here the log says what is missing.
void check_encoder_tools(spdlog::logger& log)
{
    for (std::string_view tool : config::DEPENDENCIES) {
        auto found = binaries::resolve_binary(tool);
        if (found && found.value()) {
            continue;
        }
        const InstallResult installed = ensure_recorder_binaries();
        if (!installed.ok) {
            log.warn("{} was not found, so no stream can be recorded until it is installed: {}", tool,
                     installed.error.value_or("the install failed"));
        }
        return;
    }
}

}  // namespace

int run_service(StopSignals& signals)
{
    logging::setup_logging();
    const auto log = logging::get_logger("app");

    auto data_dir = config::get_app_data_dir();
    if (!data_dir) {
        return cannot_start(data_dir.error().message);
    }
    // Before any file of the folder is read: the running copy's files are its own.
    auto lock = InstanceLock::acquire(data_dir.value(), PROGRAM);
    if (!lock) {
        return cannot_start(lock.error().message, held_elsewhere(data_dir.value()) ? EXIT_HELD_ELSEWHERE : EXIT_FAILED);
    }
    AppServicesOptions options;
    options.data_dir = data_dir.value();
    auto built = build_app_services(std::move(options));
    if (!built) {
        return cannot_start(built.error().message);
    }
    AppServices services = std::move(built).value();

    check_encoder_tools(*log);
    services.monitor->start();
    CrossProcessSync sync(services, std::string(PROGRAM));
    sync.start();
    log->info("{} {} is running on {}; it stops and saves its recordings at SIGTERM or Ctrl+C", PROGRAM,
              config::APP_VERSION, services.data_dir.string());

    const char* reason = signals.wait();
    signals.let_second_interrupt_end();
    log->info("{} received: stopping and saving the recordings in progress, then quitting", reason);

    MonitorControlFor<MonitorService> monitor(*services.monitor);
    // The system stops the service (a restart, a reboot): no one chose to
    // pause these creators, so the next start watches them again.
    QuitOptions quit;
    quit.stopped_creators = CreatorAfterStop::monitored;
    stop_recordings_for_quit(monitor, quit);
    sync.stop();
    lock.value().reset();
    log->info("{} stopped", PROGRAM);
    return EXIT_OK;
}

}  // namespace orvella::headless
