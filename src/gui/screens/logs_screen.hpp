#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "core/base/config.hpp"
#include "gui/screens/screen.hpp"
#include "gui/ui_task.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvella {
class GuiLogHandler;
}

namespace orvella::gui {

// The monospace family of the log box: Menlo, Consolas, else DejaVu Sans Mono.
QString log_font_family(config::Os os);

// Displayed lines of a text: its line breaks, plus one when it is not empty.
std::int64_t count_lines(std::string_view text);

// "0 lines", "1 line", "2 lines".
QString line_count_text(std::int64_t count);

// Where the text on screen carries on into the buffer's new text: the
// offset of the first shown line still present, when `text` is the shown
// text from that line on, followed by nothing or by a line break and new
// lines. Absent when the two do not join up that way (after a clear, say).
std::optional<std::size_t> continuation_of(std::string_view shown, std::string_view text);

// The application's own log, live and read-only. Lines arrive on any thread;
// the listener only posts one flush at a time onto the UI thread, and the
// box is redrawn only while the tab is shown and the buffer has changed.
class LogsScreen final : public Screen {
    Q_OBJECT
public:
    // `handler` defaults to the process-wide capture buffer.
    explicit LogsScreen(QWidget* parent, std::shared_ptr<GuiLogHandler> handler = nullptr);
    ~LogsScreen() override;
    LogsScreen(const LogsScreen&) = delete;
    LogsScreen& operator=(const LogsScreen&) = delete;

    void on_show() override;
    void on_hide() override;

    // Redraws box and count when the buffer's version moved since the last redraw.
    void refresh();
    void _clear();
    void _copy_all();

    [[nodiscard]] QPlainTextEdit* text_box() const { return box_; }
    [[nodiscard]] QLabel* count_label() const { return count_; }
    [[nodiscard]] QPushButton* clear_button() const { return clear_button_; }
    [[nodiscard]] QPushButton* copy_button() const { return copy_button_; }
    [[nodiscard]] bool is_visible_tab() const { return visible_; }
    // How often the box was redrawn, and how many flushes were posted.
    [[nodiscard]] std::uint64_t redraw_count() const { return redraws_; }
    [[nodiscard]] std::uint64_t flushes_posted() const;

private:
    void _flush();
    // Makes the box hold `text`; edits only the ends when it continues the shown text.
    void show_text(std::string text);

    std::shared_ptr<GuiLogHandler> handler_;
    CoalescedPost flush_;
    QPlainTextEdit* box_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    // Absent until the first redraw, so that the first refresh always draws.
    std::optional<std::uint64_t> last_shown_version_;
    std::string shown_text_;
    bool visible_ = false;
    std::uint64_t redraws_ = 0;
};

}  // namespace orvella::gui
