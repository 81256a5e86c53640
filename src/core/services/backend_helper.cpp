#include "core/services/backend_helper.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include "core/base/result.hpp"
#include "core/platform/piped_child.hpp"
#include "core/services/logging.hpp"
#include "core/services/telemetry.hpp"

namespace orvella::backend_helper {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view INSTALL_PING = "install-ping";
constexpr std::string_view CHECK_UPDATE = "check-update";
constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{1} << 20;

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = logging::get_logger("backend_helper");
    return logger;
}

std::mutex& program_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<fs::path>& program_slot()
{
    static std::optional<fs::path> slot;
    return slot;
}

std::string dump(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The program's log records, one JSON line each on standard error, for the
// parent to replay into its own log.
class LogLineSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const auto level = spdlog::level::to_string_view(msg.level);
        const std::string line = dump(Json{
                                     {"logger", std::string(msg.logger_name.data(), msg.logger_name.size())},
                                     {"level", std::string(level.data(), level.size())},
                                     {"message", std::string(msg.payload.data(), msg.payload.size())},
                                 }) +
                                 "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void flush_() override { std::fflush(stderr); }
};

// How one call through the program went.
struct CallOutcome {
    bool started = false;  // false: the program could not be run at all
    std::optional<Json> answer;
    std::string failure;
};

CallOutcome call_program(const fs::path& program, std::vector<std::string> args)
{
    platform::PipedRun run;
    run.argv = {program.string(), std::string(CALL_FLAG)};
    run.argv.insert(run.argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    run.deadline = CALL_DEADLINE;
    run.max_output = MAX_ANSWER_BYTES;
    auto output = platform::run_piped(run);
    if (!output) {
        // An error code means the system would not start it.
        return CallOutcome{!output.error().code, std::nullopt, output.error().message};
    }
    std::string_view err = output.value().err;
    while (!err.empty()) {
        const auto end = err.find('\n');
        replay_log_line(err.substr(0, end));
        err = end == std::string_view::npos ? std::string_view{} : err.substr(end + 1);
    }
    if (output.value().exit_code != 0) {
        return CallOutcome{true, std::nullopt, "it ended with status " + std::to_string(output.value().exit_code)};
    }
    Json answer = Json::parse(output.value().out, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) {
        return CallOutcome{true, std::nullopt, "its answer is not a JSON object"};
    }
    return CallOutcome{true, std::move(answer), {}};
}

}  // namespace

std::optional<int> serve_if_asked(int argc, char** argv)
{
    if (argc < 2 || argv[1] != CALL_FLAG) {
        return std::nullopt;
    }
    logging::clear_root_sinks();
    logging::add_root_sink(std::make_shared<LogLineSink>());
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    std::optional<Json> answer;
    int status = 0;
    try {
        if (args.size() == 1 && args[0] == INSTALL_PING) {
            answer = orvella::report_install_ping();
        } else if (args.size() == 2 && args[0] == CHECK_UPDATE) {
            answer = fetch_version_envelope(api::ApiClient(), args[1]);
        } else {
            log()->error("Unknown backend call");
            status = 2;
        }
    } catch (const std::exception& e) {
        log()->error("Backend call failed: {}", e.what());
        status = 1;
    } catch (...) {
        log()->error("Backend call failed");
        status = 1;
    }
    if (answer) {
        const std::string text = dump(*answer) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
    logging::flush_all();
    return status;
}

void set_program(std::optional<fs::path> program)
{
    std::lock_guard lock(program_mutex());
    program_slot() = std::move(program);
}

std::optional<fs::path> program()
{
    std::lock_guard lock(program_mutex());
    return program_slot();
}

UpdateInfo check_update(std::string_view current_version)
{
    const auto helper = program();
    if (!helper) {
        return orvella::check_update(current_version);
    }
    const auto outcome = call_program(*helper, {std::string(CHECK_UPDATE), std::string(current_version)});
    if (!outcome.started) {
        log()->debug("Update check runs in this process: {}", outcome.failure);
        return orvella::check_update(current_version);
    }
    if (outcome.answer) {
        return update_info_from_envelope(*outcome.answer, current_version);
    }
    log()->warn("Update check failed: {}", outcome.failure);
    return update_info_from_envelope(Json::object({{"ok", false}, {"error", outcome.failure}}), current_version);
}

void report_install_ping()
{
    const auto helper = program();
    if (!helper) {
        (void)orvella::report_install_ping();
        return;
    }
    const auto outcome = call_program(*helper, {std::string(INSTALL_PING)});
    if (!outcome.started) {
        log()->debug("Install ping runs in this process: {}", outcome.failure);
        (void)orvella::report_install_ping();
        return;
    }
    if (!outcome.answer) {
        log()->warn("Install ping failed: {}", outcome.failure);
    }
}

void replay_log_line(std::string_view line)
{
    const Json record = Json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        return;
    }
    const auto logger = record.find("logger");
    const auto level = record.find("level");
    const auto message = record.find("message");
    if (logger == record.end() || !logger->is_string() || level == record.end() || !level->is_string() ||
        message == record.end() || !message->is_string()) {
        return;
    }
    const auto level_value = spdlog::level::from_str(level->get<std::string>());
    if (level_value == spdlog::level::off) {
        return;
    }
    // Logged without arguments, so the text is kept as it came.
    logging::get_logger(logger->get<std::string>())->log(level_value, message->get<std::string>());
}

}  // namespace orvella::backend_helper
