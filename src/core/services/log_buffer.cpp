#include "core/services/log_buffer.hpp"

#include <cstdio>
#include <exception>

#include "core/services/logging.hpp"

namespace orvella {

GuiLogHandler::GuiLogHandler(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), formatter_(logging::make_line_formatter())
{
}

void GuiLogHandler::log(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    try {
        std::lock_guard lock(formatter_mutex_);
        formatter_->format(msg, formatted);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log capture: cannot format record: %s\n", e.what());
        return;
    }
    std::string line(formatted.data(), formatted.size());
    // The formatter ends each line with the platform's line break.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    emit(std::move(line));
}

void GuiLogHandler::set_pattern(const std::string& /*pattern*/) {}

void GuiLogHandler::set_formatter(std::unique_ptr<spdlog::formatter> formatter)
{
    std::lock_guard lock(formatter_mutex_);
    formatter_ = std::move(formatter);
}

void GuiLogHandler::emit(std::string line)
{
    std::vector<Entry> listeners;
    {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= capacity_) {
            lines_.pop_front();
        }
        lines_.push_back(std::move(line));
        ++version_;
        listeners = listeners_;
    }
    notify(listeners);
}

std::string GuiLogHandler::get_text() const
{
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& line : lines_) {
        total += line.size() + 1;
    }
    std::string text;
    text.reserve(total);
    bool first = true;
    for (const auto& line : lines_) {
        if (!first) {
            text.push_back('\n');
        }
        first = false;
        text += line;
    }
    return text;
}

std::uint64_t GuiLogHandler::get_version() const
{
    std::lock_guard lock(mutex_);
    return version_;
}

void GuiLogHandler::clear()
{
    std::vector<Entry> listeners;
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
        ++version_;
        listeners = listeners_;
    }
    notify(listeners);
}

void GuiLogHandler::add_listener(const void* key, Listener listener)
{
    std::lock_guard lock(mutex_);
    for (const auto& entry : listeners_) {
        if (entry.key == key) {
            return;
        }
    }
    listeners_.push_back(Entry{key, std::move(listener)});
}

void GuiLogHandler::remove_listener(const void* key)
{
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [key](const Entry& entry) { return entry.key == key; });
}

void GuiLogHandler::notify(const std::vector<Entry>& listeners)
{
    for (const auto& entry : listeners) {
        try {
            entry.callback();
        } catch (...) {
            // A failing listener must not cost the line or the other listeners.
        }
    }
}

std::shared_ptr<GuiLogHandler> get_log_handler()
{
    // Never destroyed: threads may log while the process exits.
    static auto* handler = new std::shared_ptr<GuiLogHandler>(std::make_shared<GuiLogHandler>());
    return *handler;
}

std::shared_ptr<GuiLogHandler> attach_gui_log_handler()
{
    auto handler = get_log_handler();
    logging::add_root_sink(handler);
    return handler;
}

}  // namespace orvella
