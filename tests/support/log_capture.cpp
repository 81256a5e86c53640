/*
 * Collects log lines in memory by hooking a spdlog sink into the root sinks for the lifetime of a
 * LogCapture. Messages arrive through sink_it_(), which stores them as text; lines() and
 * messages() read them back through a snapshot. The sink's one mutex guards both sides, so threads
 * may log while a test reads.
 */
#include "support/log_capture.hpp"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "core/services/logging.hpp"

namespace orvella::test {
namespace {

std::string level_name(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARNING";
    case spdlog::level::err:
        return "ERROR";
    case spdlog::level::critical:
        return "CRITICAL";
    default:
        return "NOTSET";
    }
}

}  // namespace

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<CapturedLine> snapshot()
    {
        // The same mutex that base_sink holds around sink_it_(). Returning a copy lets the caller
        // iterate without the lock.
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // base_sink::log() already holds mutex_ here, so locking it again would deadlock. The name
        // and payload are views into the caller's message and must be copied.
        lines_.push_back({level_name(msg.level), std::string(msg.logger_name.begin(), msg.logger_name.end()),
                          std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<CapturedLine> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>())
{
    logging::add_root_sink(sink_);
}

LogCapture::~LogCapture()
{
    logging::remove_root_sink(sink_);
}

std::vector<CapturedLine> LogCapture::lines() const
{
    return sink_->snapshot();
}

std::vector<std::string> LogCapture::messages(std::string_view level) const
{
    std::vector<std::string> out;
    for (const auto& line : sink_->snapshot()) {
        // The match is exact against level_name()'s texts: "WARNING" finds lines, "warn" finds
        // none.
        if (line.level == level) {
            out.push_back(line.message);
        }
    }
    return out;
}

void LogCapture::clear()
{
    sink_->reset();
}

}  // namespace orvella::test
