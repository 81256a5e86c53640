/*
 * Covers the log tab from its text helpers up to a screen under load from other threads. The
 * fixture joins a logger, the GuiLogHandler it writes to and a LogsScreen over that handler. A
 * logged line enters the buffer at once, while the box follows later, when the event loop runs a
 * posted flush and the tab is shown. Tests therefore log, let the loop run through pump or
 * wait_drawn, and compare the box with the buffer. The counts of redraws and posted flushes show
 * how much work that took.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>

#include <spdlog/logger.h>

#include "core/services/log_buffer.hpp"
#include "gui/screens/logs_screen.hpp"
#include "gui/theme.hpp"
#include "gui_support.hpp"

namespace orvella::gui {
namespace {

using ui_test::pump;
using ui_test::wait_until;

TEST(LogLines, CountsDisplayedLinesAndNamesThem)
{
    struct Case {
        std::string text;
        std::int64_t lines;
        const char* label;
    };
    // A break at the end opens one more, empty line, as a text box displays it, so a lone "\n"
    // makes 2 lines. The empty text is the exception with 0, although a text box still has one
    // empty line then.
    const Case cases[] = {
        {"", 0, "0 lines"},
        {"one", 1, "1 line"},
        {"a record\nwith a second line", 2, "2 lines"},
        {"ends in a break\n", 2, "2 lines"},
        {"\n", 2, "2 lines"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_lines(c.text), c.lines) << c.text;
        EXPECT_EQ(line_count_text(c.lines), QString::fromLatin1(c.label)) << c.text;
    }
    EXPECT_EQ(line_count_text(5000), QStringLiteral("5000 lines"));
}

TEST(LogLines, FindsWhereTheShownTextCarriesOn)
{
    // `from` is the offset in the shown text at which the new text begins to match. For "a\nb\nc"
    // and "b\nc\nd" it is 2, the place of "b": dropping the first two characters and adding "\nd"
    // turns one into the other. No value means that the texts share no such run.
    struct Case {
        const char* shown;
        const char* text;
        std::optional<std::size_t> from;
    };
    // In the case with the repeated "x", the one at offset 0 is followed by "a" and does not fit,
    // so the match is the one at offset 4. In the last case the empty line begins at offset 2,
    // right after "a" and its break.
    const Case cases[] = {
        {"a\nb", "a\nb\nc", 0},     // lines added
        {"a\nb\nc", "b\nc\nd", 2},  // oldest dropped, one added
        {"a\nb\nc", "c", 4},        // only the newest left
        {"a\nb\nc", "c\nd\ne", 4},
        {"a\nb", "a\nbc", std::nullopt},  // a line that changed is not a continuation
        {"a\nb", "x\ny", std::nullopt},   // cleared, then new lines
        {"a\nb", "", std::nullopt},       // cleared
        {"", "a", std::nullopt},
        {"x\na\nx\nb", "x\nb\nc", 4},  // a repeated line is tried at each place
        {"a\n\nb", "\nb\nc", 2},       // an empty line counts as a line
    };
    for (const auto& c : cases) {
        EXPECT_EQ(continuation_of(c.shown, c.text), c.from) << c.shown << " -> " << c.text;
    }
}

TEST(LogLines, MonospaceFamilyPerSystem)
{
    EXPECT_EQ(log_font_family(config::Os::MacOs), QStringLiteral("Menlo"));
    EXPECT_EQ(log_font_family(config::Os::Windows), QStringLiteral("Consolas"));
    EXPECT_EQ(log_font_family(config::Os::Linux), QStringLiteral("DejaVu Sans Mono"));
}

// A screen over a buffer of its own, fed through a logger as the
// application's modules feed the real one.
class LogsScreenTest : public ::testing::Test {
protected:
    // Leaves the tab hidden as far as the screen knows: on_show is called by the tests that need
    // it.
    void SetUp() override { make_screen(); }

    // Builds a screen over whatever `handler` points to now. Tests that swap the handler must call
    // this again, because the earlier screen stays with the earlier buffer. The new screen is
    // complete before the assignment destroys the old one.
    void make_screen()
    {
        screen = std::make_unique<LogsScreen>(nullptr, handler);
        screen->resize(900, 600);
        screen->show();
        pump(20);
    }
    // Tells the screen that its tab is the current one; the widget itself has been shown since
    // make_screen.
    void show_tab() { screen->on_show(); }
    // The message is passed as an argument, so braces in it are not read as a format.
    void log(const std::string& message) { logger->info("{}", message); }

    [[nodiscard]] QString box_text() const { return screen->text_box()->toPlainText(); }
    [[nodiscard]] QString count_text() const { return screen->count_label()->text(); }
    [[nodiscard]] QScrollBar* vbar() const { return screen->text_box()->verticalScrollBar(); }
    // Runs posted flushes until the box shows the buffer's whole text.
    bool wait_drawn()
    {
        // Needs the tab shown unless box and buffer already agree: a hidden tab does not draw, and
        // the wait would give up with false after five seconds.
        return wait_until([this] { return box_text().toStdString() == handler->get_text(); });
    }

    // The order of these members matters: the logger is built with the handler, and the screen,
    // declared last, is destroyed first.
    std::shared_ptr<GuiLogHandler> handler = std::make_shared<GuiLogHandler>();
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("logs_screen_test", handler);
    std::unique_ptr<LogsScreen> screen;
};

TEST_F(LogsScreenTest, BuildsAReadOnlyUnwrappedMonospaceBox)
{
    QPlainTextEdit* box = screen->text_box();
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(box->font().family(), log_font_family(config::current_os()));
    EXPECT_EQ(box->font().pixelSize(), 12);
    EXPECT_EQ(screen->clear_button()->text(), QStringLiteral("Clear"));
    EXPECT_EQ(screen->copy_button()->text(), QStringLiteral("Copy all"));
    EXPECT_EQ(screen->clear_button()->size(), QSize(90, 32));
    EXPECT_EQ(screen->copy_button()->size(), QSize(90, 32));
    // The text box paints surface_alt inside the white card.
    EXPECT_EQ(ui_test::pixel_at(box->viewport(), QPoint(box->viewport()->width() / 2, 20)),
              qcolor(COLORS["surface_alt"]));
    // Constructed over an empty buffer: drawn once, empty.
    EXPECT_EQ(box_text(), QString());
    EXPECT_EQ(count_text(), QStringLiteral("0 lines"));
    EXPECT_FALSE(screen->is_visible_tab());
}

TEST_F(LogsScreenTest, ConstructionDrawsWhatWasLoggedBefore)
{
    log("first");
    log("second\nwith a continuation");
    // No on_show follows, so the text must come from the constructor reading the buffer.
    make_screen();
    EXPECT_EQ(box_text().toStdString(), handler->get_text());
    EXPECT_TRUE(box_text().endsWith(QStringLiteral(" - INFO - second\nwith a continuation")));
    // Two records make three lines, since the second one holds a break.
    EXPECT_EQ(count_text(), QStringLiteral("3 lines"));
}

TEST_F(LogsScreenTest, CountFollowsDisplayedLines)
{
    struct Case {
        std::vector<std::string> messages;
        const char* label;
    };
    const Case cases[] = {
        {{}, "0 lines"},
        {{"one"}, "1 line"},
        {{"one\ntwo"}, "2 lines"},
        {{"a", "b", "c"}, "3 lines"},
    };
    show_tab();
    for (const auto& c : cases) {
        // Cleared at the buffer, not through the button, so the box catches up only when
        // wait_drawn runs the event loop.
        handler->clear();
        for (const auto& message : c.messages) {
            log(message);
        }
        ASSERT_TRUE(wait_drawn());
        EXPECT_EQ(count_text(), QString::fromLatin1(c.label)) << c.label;
    }
}

TEST_F(LogsScreenTest, HiddenTabDrawsNothingUntilShownThenShowsTheEnd)
{
    // Later counts are compared with this one, so draws made while the screen was built do not
    // matter.
    const auto redraws = screen->redraw_count();
    for (int i = 0; i < 300; ++i) {
        log("hidden line " + std::to_string(i));
    }
    pump(50);
    EXPECT_EQ(screen->redraw_count(), redraws);
    EXPECT_EQ(box_text(), QString());

    show_tab();
    // No pump comes between, so on_show has to draw before it returns, and all 300 lines cost one
    // redraw.
    EXPECT_EQ(screen->redraw_count(), redraws + 1);
    EXPECT_EQ(count_text(), QStringLiteral("300 lines"));
    EXPECT_EQ(box_text().toStdString(), handler->get_text());
    // Guards the next check: with nothing to scroll, value and maximum would both be 0 and agree
    // for no reason.
    ASSERT_GT(vbar()->maximum(), 0);
    EXPECT_EQ(vbar()->value(), vbar()->maximum());

    // Hidden again: the flushes that lines post do nothing.
    screen->on_hide();
    log("after hiding");
    pump(50);
    EXPECT_EQ(screen->redraw_count(), redraws + 1);
}

TEST_F(LogsScreenTest, ShowingAgainWithoutNewLinesKeepsTheScrollPosition)
{
    for (int i = 0; i < 200; ++i) {
        log("line " + std::to_string(i));
    }
    show_tab();
    const auto redraws = screen->redraw_count();
    // Moves away from the end, where the first showing left the view; a jump back to the end would
    // replace the 10.
    vbar()->setValue(10);
    show_tab();
    pump(20);
    EXPECT_EQ(vbar()->value(), 10);
    EXPECT_EQ(screen->redraw_count(), redraws);
}

TEST_F(LogsScreenTest, LinesQueuedBehindAPendingFlushCostOneRedraw)
{
    show_tab();
    const auto redraws = screen->redraw_count();
    const auto posted = screen->flushes_posted();
    // The UI thread does not run while the thread logs, so the first flush
    // stays pending for all 1000 lines.
    std::thread writer([this] {
        for (int i = 0; i < 1000; ++i) {
            log("burst " + std::to_string(i));
        }
    });
    writer.join();
    EXPECT_EQ(screen->flushes_posted(), posted + 1);
    ASSERT_TRUE(wait_drawn());
    EXPECT_EQ(screen->redraw_count(), redraws + 1);
    EXPECT_EQ(count_text(), QStringLiteral("1000 lines"));
}

TEST_F(LogsScreenTest, TightLoopWhileTheUiRunsIsCoalescedAndComplete)
{
    show_tab();
    const auto redraws = screen->redraw_count();
    const auto posted = screen->flushes_posted();
    std::atomic<bool> done{false};
    std::thread writer([this, &done] {
        for (int i = 0; i < 1000; ++i) {
            log("tight " + std::to_string(i));
        }
        done = true;
    });
    // The event loop runs inside this wait, so flushes are handled while the writer is still
    // logging. `done` only says that the writer has finished; the label says that the last lines
    // were drawn too.
    ASSERT_TRUE(wait_until([&] { return done.load() && count_text() == QStringLiteral("1000 lines"); }));
    writer.join();
    pump(20);
    const auto flushes = screen->flushes_posted() - posted;
    const auto drawn = screen->redraw_count() - redraws;
    EXPECT_GE(drawn, 1U);
    // How many flushes the lines take depends on thread timing, so only bounds are checked. A
    // flush may find nothing new and draw nothing, but each redraw needs a flush, and fewer
    // flushes than lines means that some lines shared one.
    EXPECT_LE(drawn, flushes);
    EXPECT_LT(flushes, 1000U);
    const QStringList lines = box_text().split(u'\n');
    ASSERT_EQ(lines.size(), 1000);
    // Line i must hold message i, so a lost, repeated or swapped line is caught where it occurs.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(lines[i].endsWith(QStringLiteral(" - INFO - tight %1").arg(i))) << lines[i].toStdString();
    }
}

TEST_F(LogsScreenTest, ClearWhileOtherThreadsLogShowsOnlyLaterLines)
{
    for (int i = 0; i < 50; ++i) {
        log("before " + std::to_string(i));
    }
    show_tab();
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            log("during " + std::to_string(i));
            written = i + 1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // With more than 20 lines written before the clear, the first number that survives it must be
    // above 0, which is checked further down.
    ASSERT_TRUE(wait_until([&] { return written > 20; }));

    screen->clear_button()->click();
    EXPECT_FALSE(box_text().contains(QStringLiteral("before")));
    // The writer does not pause for the click, so a few lines may arrive while it is handled; two
    // breaks allow for three lines.
    EXPECT_LE(box_text().count(u'\n'), 2) << "only lines that came after the clear";
    pump(30);
    // The writer has to stop first: only then does the buffer hold still for wait_drawn to compare
    // the box with it.
    stop = true;
    writer.join();
    ASSERT_TRUE(wait_drawn());

    // Only a gap-free run of later lines, ending with the last one written.
    const QStringList lines = box_text().split(u'\n');
    ASSERT_FALSE(lines.isEmpty());
    // Takes the number after "during ", so a line ending in "during 37" gives 37 and the next ones
    // must be 38, 39 and so on. A line without that word gives 0 and fails the check below.
    const int first = lines.front().section(QStringLiteral("during "), 1).toInt();
    EXPECT_GT(first, 0);
    for (int i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(lines[i].endsWith(QStringLiteral(" - INFO - during %1").arg(first + i))) << lines[i].toStdString();
    }
    // `written` is one more than the last number logged. With first at 37 and 5 lines, the last is
    // 41 and both sides are 42.
    EXPECT_EQ(first + lines.size(), written.load());
    EXPECT_EQ(count_text(), line_count_text(lines.size()));
}

TEST_F(LogsScreenTest, ClearEmptiesAtOnce)
{
    log("one");
    log("two");
    show_tab();
    // No pump follows, so the click itself has to empty box, label and buffer, without waiting for
    // a flush.
    screen->clear_button()->click();
    EXPECT_EQ(box_text(), QString());
    EXPECT_EQ(count_text(), QStringLiteral("0 lines"));
    EXPECT_EQ(handler->get_text(), "");
    // The flush that the clear posted finds nothing new.
    const auto redraws = screen->redraw_count();
    pump(30);
    EXPECT_EQ(screen->redraw_count(), redraws);
}

TEST_F(LogsScreenTest, CopyAllTakesTheBufferIncludingUndrawnLines)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("left over"));
    // The buffer is empty here, and copying it still replaces the old clipboard text.
    screen->copy_button()->click();
    EXPECT_EQ(clipboard->text(), QString());

    // Hidden tab: the line is in the buffer but not yet in the box.
    log("not drawn yet");
    EXPECT_FALSE(box_text().contains(QStringLiteral("not drawn yet")));
    screen->copy_button()->click();
    EXPECT_EQ(clipboard->text().toStdString(), handler->get_text());
    EXPECT_TRUE(clipboard->text().endsWith(QStringLiteral(" - INFO - not drawn yet")));
}

TEST_F(LogsScreenTest, FullBufferKeepsTheNewestLines)
{
    // With room for 5, the 8 messages leave entry 3 to entry 7. The screen is rebuilt because the
    // one from SetUp follows the first handler.
    handler = std::make_shared<GuiLogHandler>(5);
    logger = std::make_shared<spdlog::logger>("logs_screen_test_small", handler);
    make_screen();
    show_tab();
    for (int i = 0; i < 8; ++i) {
        log("entry " + std::to_string(i));
    }
    ASSERT_TRUE(wait_drawn());
    EXPECT_EQ(count_text(), QStringLiteral("5 lines"));
    EXPECT_TRUE(box_text().section(u'\n', 0, 0).endsWith(QStringLiteral("entry 3")));
}

TEST_F(LogsScreenTest, BoxMatchesTheBufferThroughDropsAndClears)
{
    // The limit counts records, not lines: a, the two-line b, c and d fit together, and e pushes
    // out a.
    handler = std::make_shared<GuiLogHandler>(4);
    logger = std::make_shared<spdlog::logger>("logs_screen_test_steps", handler);
    make_screen();
    show_tab();
    // Run in order on one screen, each step starting from the box the last one left. After the
    // second "f\ng" the buffer holds d, e and the two-line text twice, which makes 6 lines, so the
    // same message stands at two places.
    const std::vector<std::function<void()>> steps = {
        [this] { log("a"); },         [this] { log("b\nwith a second line"); },
        [this] { log("c"); },         [this] { log("d"); },
        [this] { log("e"); },                   // "a" drops out
        [this] { log("f\ng"); },      [this] { log("f\ng"); },  // the same text again
        [this] { handler->clear(); }, [this] { log("f\ng"); },
        [this] { screen->_clear(); }, [this] { log("h"); },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        ASSERT_TRUE(wait_drawn()) << "step " << i;
        EXPECT_EQ(count_text(), line_count_text(count_lines(handler->get_text()))) << "step " << i;
        // An empty document still has one block while an empty text counts 0 lines, hence the
        // lower bound of 1.
        EXPECT_EQ(screen->text_box()->document()->blockCount(),
                  std::max<std::int64_t>(1, count_lines(handler->get_text())))
            << "step " << i;
    }
}

TEST_F(LogsScreenTest, FlushPendingWhenTheScreenGoesIsDropped)
{
    show_tab();
    log("posted a flush");
    screen.reset();  // the flush is still queued
    pump(30);
    // The listener went with the screen; the buffer still takes lines.
    const auto version = handler->get_version();
    std::thread([this] { log("after the screen"); }).join();
    pump(30);
    // One line moves the version by one, so nothing else has changed the buffer since the screen
    // went.
    EXPECT_EQ(handler->get_version(), version + 1);
    make_screen();
    EXPECT_TRUE(box_text().endsWith(QStringLiteral("after the screen")));
}

}  // namespace
}  // namespace orvella::gui
