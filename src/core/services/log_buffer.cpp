#include "core/services/log_buffer.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/services/logging.hpp"

namespace orvella {
namespace {

// The handlers whose listeners this thread is running. A listener that logs
// would otherwise be called again for its own line, and again, without end;
// its line is stored, and the caller's pending refresh will show it.
thread_local std::vector<const GuiLogHandler*> notifying;

bool is_notifying(const GuiLogHandler* handler)
{
    return std::find(notifying.begin(), notifying.end(), handler) != notifying.end();
}

}  // namespace

GuiLogHandler::GuiLogHandler(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), formatter_(logging::make_line_formatter(""))
{
}

void GuiLogHandler::emit(const spdlog::details::log_msg& record)
{
    spdlog::memory_buf_t formatted;
    try {
        std::lock_guard lock(formatter_mutex_);
        formatter_->format(record, formatted);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log capture: cannot format a record: %s\n", e.what());
        return;
    }
    append(std::string(formatted.data(), formatted.size()));
}

void GuiLogHandler::set_pattern(const std::string& /*pattern*/)
{
    // The line form is fixed: the Logs screen and the console show the same lines.
}

void GuiLogHandler::set_formatter(std::unique_ptr<spdlog::formatter> formatter)
{
    if (!formatter) {
        return;
    }
    std::lock_guard lock(formatter_mutex_);
    formatter_ = std::move(formatter);
}

void GuiLogHandler::append(std::string line)
{
    std::vector<Entry> listeners;
    {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= capacity_) {
            lines_.pop_front();
        }
        lines_.push_back(std::move(line));
        ++version_;
        if (!is_notifying(this)) {
            listeners = listeners_;
        }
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
        if (!is_notifying(this)) {
            listeners = listeners_;
        }
    }
    notify(listeners);
}

void GuiLogHandler::add_listener(const void* key, Listener listener)
{
    if (!listener) {
        return;
    }
    std::lock_guard lock(mutex_);
    const bool known =
        std::any_of(listeners_.begin(), listeners_.end(), [key](const Entry& entry) { return entry.key == key; });
    if (!known) {
        listeners_.push_back(Entry{key, std::move(listener)});
    }
}

void GuiLogHandler::remove_listener(const void* key)
{
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [key](const Entry& entry) { return entry.key == key; });
}

void GuiLogHandler::notify(const std::vector<Entry>& listeners) const
{
    if (listeners.empty()) {
        return;
    }
    notifying.push_back(this);
    for (const auto& entry : listeners) {
        try {
            entry.callback();
        } catch (...) {
            // A failing listener must not cost the line or the other listeners.
        }
    }
    notifying.pop_back();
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
