#include "core/services/logging.hpp"

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/services/log_buffer.hpp"

namespace orvella::logging {
namespace {

constexpr auto ROOT_LEVEL = spdlog::level::info;

// Upper-case level names, with trace folded into DEBUG.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm& /*tm*/, spdlog::memory_buf_t& dest) override
    {
        std::string_view name;
        switch (msg.level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            name = "DEBUG";
            break;
        case spdlog::level::info:
            name = "INFO";
            break;
        case spdlog::level::warn:
            name = "WARNING";
            break;
        case spdlog::level::err:
            name = "ERROR";
            break;
        case spdlog::level::critical:
            name = "CRITICAL";
            break;
        default:
            name = "NOTSET";
            break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override
    {
        return std::make_unique<LevelNameFlag>();
    }
};

// The root of the logger tree: applies the root threshold and forwards each
// record to the attached sinks. The list is copied under a short lock and the
// sinks run outside it, so a sink's listeners may log again without deadlock.
class RootSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override
    {
        if (!should_log(msg.level)) {
            return;
        }
        for (const auto& sink : snapshot()) {
            if (!sink->should_log(msg.level)) {
                continue;
            }
            // One failing sink must not keep the record from the others.
            try {
                sink->log(msg);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "logging: a sink failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "logging: a sink failed\n");
            }
        }
    }
    void flush() override
    {
        for (const auto& sink : snapshot()) {
            try {
                sink->flush();
            } catch (...) {
                // Flushing happens on the way out; nothing is left to report to.
            }
        }
    }
    void set_pattern(const std::string& /*pattern*/) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter> /*formatter*/) override {}

    void add(const std::shared_ptr<spdlog::sinks::sink>& sink)
    {
        std::unique_lock lock(mutex_);
        if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) {
            sinks_.push_back(sink);
        }
    }
    void remove(const std::shared_ptr<spdlog::sinks::sink>& sink)
    {
        std::unique_lock lock(mutex_);
        std::erase(sinks_, sink);
    }
    bool contains(const std::shared_ptr<spdlog::sinks::sink>& sink)
    {
        std::shared_lock lock(mutex_);
        return std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end();
    }
    std::vector<std::shared_ptr<spdlog::sinks::sink>> take_all()
    {
        std::unique_lock lock(mutex_);
        return std::exchange(sinks_, {});
    }

private:
    std::vector<std::shared_ptr<spdlog::sinks::sink>> snapshot()
    {
        std::shared_lock lock(mutex_);
        return sinks_;
    }

    std::shared_mutex mutex_;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks_;
};

std::shared_ptr<RootSink> root()
{
    // Never destroyed: background threads may still log while the process exits.
    static auto* sink = new std::shared_ptr<RootSink>([] {
        auto made = std::make_shared<RootSink>();
        made->set_level(ROOT_LEVEL);
        return made;
    }());
    return *sink;
}

std::mutex& registry_mutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter(const std::string& eol)
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, eol);
    formatter->add_flag<LevelNameFlag>('*');
    formatter->set_pattern("%Y-%m-%d %H:%M:%S,%e - %* - %v");
    return formatter;
}

std::shared_ptr<spdlog::logger> get_logger(const std::string& name)
{
    std::lock_guard lock(registry_mutex());
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto logger = std::make_shared<spdlog::logger>(name, root());
    // Dropping DEBUG at the logger spares the formatting of its arguments.
    logger->set_level(ROOT_LEVEL);
    spdlog::register_logger(logger);
    return logger;
}

void add_root_sink(const std::shared_ptr<spdlog::sinks::sink>& sink)
{
    root()->add(sink);
}
void remove_root_sink(const std::shared_ptr<spdlog::sinks::sink>& sink)
{
    root()->remove(sink);
}
bool has_root_sink(const std::shared_ptr<spdlog::sinks::sink>& sink)
{
    return root()->contains(sink);
}

void clear_root_sinks()
{
    for (const auto& sink : root()->take_all()) {
        sink->flush();
    }
}

void setup_logging()
{
    clear_root_sinks();
    root()->set_level(ROOT_LEVEL);
    {
        std::lock_guard lock(registry_mutex());
        // Code that logs through spdlog's own functions ends up at the root too.
        auto fallback = std::make_shared<spdlog::logger>("", root());
        spdlog::set_default_logger(fallback);
        spdlog::set_level(ROOT_LEVEL);
    }
#if !defined(_WIN32)
    // Standard error may be a pipe whose reader goes away ("orvella 2>&1 |
    // less", then quitting less): a write must then fail, not end the
    // process with SIGPIPE and leave its recordings unsaved. Children
    // start with the default again (process::Child).
    std::signal(SIGPIPE, SIG_IGN);
#endif
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(make_line_formatter());
    add_root_sink(console);
    // After the console: the replacement above would have detached it.
    attach_gui_log_handler();
}

void flush_all()
{
    root()->flush();
}

}  // namespace orvella::logging
