#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

namespace orvella {

// Keeps the most recent log lines in memory for the Logs screen. A sink of
// the root logger: every record that passes INFO lands here, from any thread.
class GuiLogHandler final : public spdlog::sinks::sink {
public:
    static constexpr std::size_t MAX_LINES = 5000;
    using Listener = std::function<void()>;

    explicit GuiLogHandler(std::size_t capacity = MAX_LINES);

    // Formats one record into a line, stores it and tells the listeners.
    // A record that cannot be formatted is reported on standard error and dropped.
    void emit(const spdlog::details::log_msg& record);

    // All entries joined by "\n", oldest first; "" when empty.
    [[nodiscard]] std::string get_text() const;
    // Raised by 1 for every entry stored and every clear; never lowered.
    [[nodiscard]] std::uint64_t get_version() const;
    void clear();

    // A listener is known by its key (the object that registers it): the same
    // key is registered once, and removing an unknown key does nothing.
    // Listeners run on the logging thread, outside the handler's lock.
    void add_listener(const void* key, Listener listener);
    void remove_listener(const void* key);

    // The logging facility's entry points.
    void log(const spdlog::details::log_msg& msg) override { emit(msg); }
    void flush() override {}
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    struct Entry {
        const void* key;
        Listener callback;
    };
    void append(std::string line);
    void notify(const std::vector<Entry>& listeners) const;

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::uint64_t version_ = 0;
    std::vector<Entry> listeners_;
    // The formatter caches the last time stamp and is not thread-safe; it has
    // a lock of its own so that formatting never holds the buffer's lock.
    std::mutex formatter_mutex_;
    std::unique_ptr<spdlog::formatter> formatter_;
};

// The one handler of the process, created at the first call. Process-wide
// by design, unlike the services an executable builds and passes on: it is
// a sink of the process-wide logger tree, so every module's lines reach it
// from the first one on, before any service or window exists.
std::shared_ptr<GuiLogHandler> get_log_handler();

// Attaches the process-wide handler to the root logger once and returns it.
std::shared_ptr<GuiLogHandler> attach_gui_log_handler();

}  // namespace orvella
