#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include "gui/dialogs.hpp"
#include "gui/screens/creator_row.hpp"
#include "gui/screens/creators.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/screens/recording_row.hpp"
#include "gui/screens/recordings.hpp"
#include "gui/screens/update_dialog.hpp"
#include "gui/widgets/text_label.hpp"
#include "gui_support.hpp"
#include "screen_world.hpp"

namespace orvella::gui {
namespace {

using ui_test::on_next_modal;
using ui_test::pump;
using ui_test::shown_tooltip;

// Texts from outside (a stream title, a username in a hand-edited list, a
// server's message) that mean something to a rich-text reader. Long enough
// that every one-line label cuts them and shows them whole as a tooltip.
const std::string TAIL(120, 'x');
const std::vector<std::string> HOSTILE{
    "<img src=\"/dev/zero\">" + TAIL,
    "<b>bold</b> " + TAIL,
    "Tom &amp; Jerry " + TAIL,
    "<a href=\"file:///etc/passwd\">open</a> " + TAIL,
    "<qt><style>p{}</style>x</qt> " + TAIL,
};

// Every label under `root` shows its text as written, and every tooltip, as
// Qt shows it, reads `text` exactly where it carries it and loads nothing.
void expect_plain(QWidget* root, const QString& text, const char* place)
{
    bool carried = false;
    for (auto* label : root->findChildren<QLabel*>()) {
        if (Qt::mightBeRichText(label->text())) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << place << ": " << label->text().toStdString();
        }
    }
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.push_back(root);
    for (QWidget* widget : widgets) {
        if (widget->toolTip().isEmpty()) {
            continue;
        }
        QStringList asked;
        const QString shown = shown_tooltip(widget->toolTip(), &asked);
        EXPECT_TRUE(asked.isEmpty()) << place << " loads " << asked.join(QLatin1Char(' ')).toStdString();
        if (shown.contains(text)) {
            carried = true;
        } else {
            EXPECT_FALSE(shown.contains(text.left(12))) << place << " shows " << shown.toStdString();
        }
    }
    EXPECT_TRUE(carried) << place << ": no tooltip carries the whole text";
}

class PlainText : public ::testing::TestWithParam<std::string> {
protected:
    ui_test::ScreenWorld world;
};

TEST_P(PlainText, CreatorNames)
{
    const std::string name = GetParam();
    world.add_creator(name);
    auto* screen = new CreatorsScreen(&world.window, *world.creators, *world.monitor, [](const QUrl&) { return true; });
    world.window.resize(1100, 720);
    world.window.show();
    pump(20);
    expect_plain(screen, QStringLiteral("@") + QString::fromStdString(name), "creator row");
}

TEST_P(PlainText, RecordingTitlesAndNames)
{
    const std::string text = GetParam();
    world.add_recording(text, 1714586820, {{"title", text}});
    auto* screen = new RecordingsScreen(&world.window, *world.recordings, *world.monitor,
                                        [](OpenKind, const std::filesystem::path&) {});
    world.window.resize(1100, 720);
    world.window.show();
    pump(20);
    expect_plain(screen, QString::fromStdString(text), "recording row");
}

TEST_P(PlainText, UpdateMessagesAndVersions)
{
    for (const bool in_version : {false, true}) {
        const std::string text = GetParam() + GetParam();  // longer than the prompt's four lines
        UpdateInfo info;
        info.update_available = true;
        if (in_version) {
            info.latest_version = text;
        } else {
            info.message = text;
        }
        QWidget owner;
        auto* prompt = new UpdateDialog(
            &owner, info, [] {}, [](const QUrl&) { return true; });
        pump(20);
        expect_plain(prompt, QString::fromStdString(text), in_version ? "version" : "message");
        delete prompt;
    }
}

TEST_P(PlainText, DialogMessages)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    bool plain = false;
    on_next_modal([&](QWidget* dialog) {
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("message"));
        plain = message->textFormat() == Qt::PlainText && message->text() == QString::fromStdString(GetParam());
        dialog->close();
    });
    show_alert(&window, QStringLiteral("Could not save"), QString::fromStdString(GetParam()));
    EXPECT_TRUE(plain);
}

INSTANTIATE_TEST_SUITE_P(Hostile, PlainText, ::testing::ValuesIn(HOSTILE));

// The fault as it was found: hovering a title that names a FIFO made the
// window open it and wait for a writer for good. A watcher opens the FIFO for
// writing whenever someone opens it for reading, so a reader never hangs and
// the test sees that it happened.
TEST(PlainTextHover, ATitleNamingAFifoIsNeverOpened)
{
    ui_test::ScreenWorld world;
    const std::filesystem::path fifo = world.home.path() / "trap.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread watcher([&] {
        while (!done) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // succeeds only while a reader waits
            if (fd >= 0) {
                ++opened;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    const std::string title = "<img src=\"" + fifo.string() + "\">" + std::string(200, 'x');
    world.add_recording("alice", 1714586820, {{"title", title}});
    auto* screen = new RecordingsScreen(&world.window, *world.recordings, *world.monitor,
                                        [](OpenKind, const std::filesystem::path&) {});
    world.window.resize(1100, 720);
    world.window.show();
    pump(20);
    auto* row = screen->row(screen->row_ids().at(0));
    ASSERT_NE(row, nullptr);
    QLabel* label = row->title_label();
    ASSERT_FALSE(label->toolTip().isEmpty());
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(label, &hover);
    pump(50);
    const QString shown = QToolTip::text();
    QToolTip::hideText();
    done = true;
    watcher.join();

    EXPECT_EQ(opened.load(), 0) << "the tooltip read the FIFO";
    EXPECT_EQ(shown_tooltip(shown), QString::fromStdString(title));
}

}  // namespace
}  // namespace orvella::gui
