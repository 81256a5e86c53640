/*
 * Shows the captured log in a read-only box and keeps it in step with the buffer. A line logged on
 * some thread makes the listener request a flush, which reaches _flush on the UI thread and, while
 * the tab is shown, goes on to refresh. There the buffer's version decides whether anything is
 * drawn, and show_text picks between replacing the whole text and editing its two ends, guided by
 * continuation_of. This rests on shown_text_ matching what the box holds, so the two have to
 * change together.
 */
#include "gui/screens/logs_screen.hpp"

#include <algorithm>

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/services/log_buffer.hpp"
#include "gui/theme.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/text_label.hpp"

namespace orvella::gui {
namespace {

// Colours are filled in by one arg call with five values, so their order must match %1 to %5. %1
// paints both the box and the scroll bar tracks, which lets the tracks blend in, and %2 is used
// for plain and selected text alike, so a selection changes just the background.
QString box_sheet()
{
    // The padding keeps the square viewport inside the rounded corners.
    return QStringLiteral(
               "QPlainTextEdit { background-color: %1; color: %2; border: none; border-radius: 10px;"
               " padding: 4px; selection-background-color: %3; selection-color: %2; }"
               "QScrollBar:vertical { background: %1; width: 12px; margin: 0px; border: none; }"
               "QScrollBar:horizontal { background: %1; height: 12px; margin: 0px; border: none; }"
               "QScrollBar::handle { background: %4; border-radius: 4px; margin: 2px; }"
               "QScrollBar::handle:vertical { min-height: 28px; }"
               "QScrollBar::handle:horizontal { min-width: 28px; }"
               "QScrollBar::handle:hover { background: %5; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(qhex(COLORS["surface_alt"]), qhex(COLORS["text"]), qhex(COLORS["row_hover"]), qhex(COLORS["scrollbar"]),
             qhex(COLORS["scrollbar_hover"]));
}

// The style hint matters where the named family is not installed: Qt then looks for another
// monospace font, and the columns of the log still line up.
QFont log_font()
{
    QFont font(log_font_family(config::current_os()));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    return font;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new system is added to the enum. Linux
// leaves the switch and shares the final return with values outside the enum.
QString log_font_family(config::Os os)
{
    switch (os) {
    case config::Os::MacOs:
        return QStringLiteral("Menlo");
    case config::Os::Windows:
        return QStringLiteral("Consolas");
    case config::Os::Linux:
        break;
    }
    return QStringLiteral("DejaVu Sans Mono");
}

// A trailing line break opens one more, empty line: "a\nb" and "a\n" both give 2. That is also how
// a text document counts its blocks, which show_text relies on; the two differ for an empty text,
// where a document still has one block and this gives 0.
std::int64_t count_lines(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    return static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

QString line_count_text(std::int64_t count)
{
    return count == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(count);
}

// Walks through the shown lines looking for the one that opens the new text, then checks that the
// rest of the shown text follows it. With shown "a\nb\nc" and text "b\nc\nd", the line at offset 2
// matches, the rest "b\nc" is a prefix of the text and a line break comes next, so the result is
// 2.
std::optional<std::size_t> continuation_of(std::string_view shown, std::string_view text)
{
    if (shown.empty()) {
        return std::nullopt;
    }
    // The new text starts with one of the shown lines; time stamps make
    // repeats rare, and a few tries bound the work when they happen.
    const std::string_view first_line = text.substr(0, text.find('\n'));
    constexpr int MAX_TRIES = 8;
    int tries = 0;
    std::size_t start = 0;
    while (tries < MAX_TRIES) {
        const std::size_t end = shown.find('\n', start);
        const std::string_view line = shown.substr(start, end == std::string_view::npos ? end : end - start);
        if (line == first_line) {
            // Lines that differ from the first new line do not count as tries, so the scan can
            // still reach a match far down in a long text.
            ++tries;
            const std::string_view rest = shown.substr(start);
            // The line break after the prefix is needed because the last shown line must be whole:
            // shown "a\nb" does not continue into "a\nbc". A text shorter than the rest fails the
            // first comparison, so the index that follows stays in range.
            if (text.substr(0, rest.size()) == rest && (text.size() == rest.size() || text[rest.size()] == '\n')) {
                return start;
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Builds the header, the log panel and the line count from top to bottom, then connects the
// buttons and the listener. A null handler is replaced before use, so the rest of the class can
// use handler_ without a check.
LogsScreen::LogsScreen(QWidget* parent, std::shared_ptr<GuiLogHandler> handler)
    : Screen(parent), handler_(handler ? std::move(handler) : get_log_handler()), flush_(this, [this] { _flush(); })
{

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* header_grid = new QGridLayout(header);
    header_grid->setContentsMargins(24, 20, 24, 8);
    header_grid->setHorizontalSpacing(8);
    header_grid->setVerticalSpacing(4);
    auto* title = make_text_label(header, QStringLiteral("Logs"), 22, true, COLORS["text"]);
    title->setObjectName(QStringLiteral("title"));
    auto* subtitle =
        make_text_label(header, QStringLiteral("Logs of app internal operations."), 12, false, COLORS["muted"]);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    header_grid->addWidget(title, 0, 0);
    header_grid->addWidget(subtitle, 1, 0);

    auto* buttons = new QWidget(header);
    auto* button_row = new QHBoxLayout(buttons);
    button_row->setContentsMargins(0, 0, 0, 0);
    button_row->setSpacing(8);
    clear_button_ = new QPushButton(QStringLiteral("Clear"), buttons);
    copy_button_ = new QPushButton(QStringLiteral("Copy all"), buttons);
    for (QPushButton* button : {clear_button_, copy_button_}) {
        button->setFixedSize(90, 32);
        button->setCursor(Qt::PointingHandCursor);
        style_secondary_button(button);
        button_row->addWidget(button);
    }
    // The buttons span both rows, which centres them against title and subtitle together; the
    // stretch on column 0 pushes them to the right edge.
    header_grid->addWidget(buttons, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    header_grid->setColumnStretch(0, 1);
    column->addWidget(header);

    auto* panel = new Card(this);
    panel->setObjectName(QStringLiteral("log_panel"));
    panel->set_fill(qcolor(COLORS["surface"]));
    panel->set_radius(12);
    panel->set_border(qcolor(COLORS["border"]), 1);
    auto* panel_cell = new QVBoxLayout(panel);
    panel_cell->setContentsMargins(12, 12, 12, 12);
    box_ = new QPlainTextEdit(panel);
    box_->setObjectName(QStringLiteral("log_text"));
    box_->setReadOnly(true);
    box_->setLineWrapMode(QPlainTextEdit::NoWrap);
    box_->setWordWrapMode(QTextOption::NoWrap);
    box_->setFont(log_font());
    box_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box_->setFrameShape(QFrame::NoFrame);
    // With undo on, the document would record each edit made by show_text and grow for as long as
    // lines arrive.
    box_->setUndoRedoEnabled(false);
    box_->setStyleSheet(box_sheet());
    panel_cell->addWidget(box_);
    auto* panel_margin = new QVBoxLayout;
    panel_margin->setContentsMargins(24, 8, 24, 24);
    panel_margin->addWidget(panel);
    column->addLayout(panel_margin, 1);

    count_ = make_text_label(this, QString(), 11, false, COLORS["muted"]);
    count_->setObjectName(QStringLiteral("line_count"));
    count_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* count_margin = new QVBoxLayout;
    count_margin->setContentsMargins(28, 0, 24, 16);
    count_margin->addWidget(count_);
    column->addLayout(count_margin);

    connect(clear_button_, &QPushButton::clicked, this, [this] { _clear(); });
    connect(copy_button_, &QPushButton::clicked, this, [this] { _copy_all(); });

    // The listener runs on whichever thread logged: it only asks for a flush,
    // one for a burst of lines, and never waits for the UI thread.
    handler_->add_listener(this, [flush = flush_] { flush.request(); });
    // Called directly, since _flush would draw nothing while visible_ is still false.
    refresh();
}

// The handler is shared and can outlive the screen, so the listener has to be taken out again,
// under the same key it was added with.
LogsScreen::~LogsScreen()
{
    handler_->remove_listener(this);
}

std::uint64_t LogsScreen::flushes_posted() const
{
    return flush_.posted();
}

// Flushes that arrive while the tab is hidden are dropped by _flush, so this call catches up with
// them. If the version has not moved, it returns without touching the box.
void LogsScreen::on_show()
{
    visible_ = true;
    refresh();
}

// Stops the drawing, not the listening: lines logged from now on still post flushes.
void LogsScreen::on_hide()
{
    visible_ = false;
}

void LogsScreen::_flush()
{
    // A line logged during the redraw posts a new flush.
    if (visible_) {
        refresh();
    }
}

void LogsScreen::refresh()
{
    // Version before text: a line that slips in between is drawn now and
    // again at the next refresh, never missed.
    const std::uint64_t version = handler_->get_version();
    if (last_shown_version_ == version) {
        return;
    }
    last_shown_version_ = version;
    std::string text = handler_->get_text();
    // Counted before the text is moved into show_text, after which it can no longer be read here.
    const std::int64_t lines = count_lines(text);
    show_text(std::move(text));
    // Each redraw of a text that is not empty jumps to the newest line, which also drops a
    // selection made in the box. Moving the cursor to the end of a long line can scroll sideways,
    // so the horizontal bar is set back to the left.
    if (lines > 0) {
        box_->moveCursor(QTextCursor::End);
        box_->verticalScrollBar()->setValue(box_->verticalScrollBar()->maximum());
        box_->horizontalScrollBar()->setValue(0);
    }
    count_->setText(line_count_text(lines));
    ++redraws_;
}

void LogsScreen::show_text(std::string text)
{
    // Read-only only stops the user; the program writes freely. Laying out
    // 5000 lines anew costs tens of milliseconds on the UI thread, so when
    // the buffer only dropped old lines and took new ones, just those ends
    // are edited. The box then holds exactly what a whole replacement gives.
    QTextDocument* document = box_->document();
    const auto from = continuation_of(shown_text_, text);
    // The edit below counts in blocks, so the box must have one block for each line of
    // shown_text_. A character that Qt also takes as a paragraph break would upset this, and the
    // whole text is then set anew.
    if (!from || document->blockCount() != count_lines(shown_text_)) {
        box_->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        shown_text_ = std::move(text);
        return;
    }
    const std::string_view kept = std::string_view(shown_text_).substr(*from);
    // The part before the offset ends in a line break, so its line count is one more than the
    // lines to remove: "a\n" counts 2 and drops 1. At offset 0 this gives -1, which the test on
    // *from below keeps from being used.
    const auto dropped = static_cast<int>(count_lines(std::string_view(shown_text_).substr(0, *from)) - 1);
    // continuation_of has matched all of kept at the start of text, so this offset is within
    // range. Both views point into strings that are replaced or moved at the end, so they must be
    // used before that.
    const std::string_view added = std::string_view(text).substr(kept.size());

    QTextCursor cursor(document);
    // Groups removal and insertion into one change, so the document is not laid out in between.
    cursor.beginEditBlock();
    if (*from > 0) {
        cursor.movePosition(QTextCursor::Start);
        // Selects up to the start of the first kept line, line break included, so no empty line is
        // left at the top.
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, dropped);
        cursor.removeSelectedText();
    }
    if (!added.empty()) {
        // What is added begins with the line break that ends the last kept line, so the new lines
        // start in a block of their own.
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QString::fromUtf8(added.data(), static_cast<qsizetype>(added.size())));
    }
    cursor.endEditBlock();
    shown_text_ = std::move(text);
}

// Refreshes directly instead of waiting for a posted flush, so it does not depend on visible_
// either.
void LogsScreen::_clear()
{
    handler_->clear();
    refresh();
}

void LogsScreen::_copy_all()
{
    // From the buffer, not the box: lines not drawn yet are included.
    const std::string text = handler_->get_text();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace orvella::gui
