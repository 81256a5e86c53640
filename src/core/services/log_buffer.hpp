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

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override {}
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

    // Stores one already formatted entry (what `log` does after formatting).
    void emit(std::string line);
    [[nodiscard]] std::string get_text() const;
    [[nodiscard]] std::uint64_t get_version() const;
    void clear();

    // A listener is known by its key: the same key is registered once.
    void add_listener(const void* key, Listener listener);
    void remove_listener(const void* key);

private:
    struct Entry {
        const void* key;
        Listener callback;
    };
    static void notify(const std::vector<Entry>& listeners);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::uint64_t version_ = 0;
    std::vector<Entry> listeners_;
    std::mutex formatter_mutex_;
    std::unique_ptr<spdlog::formatter> formatter_;
};

// The one handler of the process, created at the first call.
std::shared_ptr<GuiLogHandler> get_log_handler();

// Attaches the process-wide handler to the root logger once and returns it.
std::shared_ptr<GuiLogHandler> attach_gui_log_handler();

}  // namespace orvella
