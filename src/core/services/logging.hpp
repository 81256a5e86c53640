#pragma once

#include <memory>
#include <string>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace orvella::logging {

// The line form "2025-03-07 14:05:09,042 - INFO - Monitor service started",
// in local time, followed by `eol`.
std::unique_ptr<spdlog::formatter> make_line_formatter(const std::string& eol = "\n");

// A logger of one module; the same object for the same name. Every logger
// writes to the root sinks below. Messages take fmt's "{}" placeholders; a
// message logged without arguments is stored verbatim ("%" and "{}" included).
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// Sinks attached to the root: what every module logger writes to. Records
// under the root threshold (INFO) never reach them.
void add_root_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void remove_root_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
bool has_root_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void clear_root_sinks();

// Replaces the root configuration as a whole (every sink detached, the
// threshold INFO, one console sink on standard error), then attaches the
// capture buffer of the Logs screen. SIGPIPE is ignored from then on (not
// on Windows), so a closed standard error never ends the process.
void setup_logging();

// Writes out what the sinks still hold; called before the process ends.
void flush_all();

}  // namespace orvella::logging
