/*
 * Opens confirmation and alert dialogs over a real window and checks how they end, look, take keys
 * and are placed. Dialog calls block until the dialog closes, so a test first hands on_next_modal
 * a callback that inspects the dialog and ends it, and only then calls ask_confirm or show_alert.
 * Callbacks copy what they see into locals captured by reference, and expectations on those locals
 * run once the call has returned. A callback that left its dialog open would keep the test from
 * going on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>

#include "gui/dialogs.hpp"
#include "gui/theme.hpp"
#include "gui/ui_post.hpp"
#include "gui_support.hpp"

namespace orvella::gui {
namespace {

using ui_test::find_button;
using ui_test::on_next_modal;
using ui_test::shown_text;

// Gives each test a fresh, visible parent window. Its 1100 by 720 size is what the centring
// expectations are worked out from.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(1100, 720);
        window.move(50, 40);
        window.show();
        // Showing a window may take effect later, so the test body waits until it is visible.
        ui_test::wait_until([this] { return window.isVisible(); });
    }
    QWidget window;
};

// One way to end a dialog: take acts on the open dialog, and confirmed is the answer ask_confirm
// must then return.
struct WayOut {
    const char* name;
    std::function<void(QWidget*)> take;
    bool confirmed;
};

TEST_F(Dialogs, ConfirmationIsTrueOnlyForTheConfirmButton)
{
    const WayOut cases[] = {
        {"confirm", [](QWidget* d) { find_button(d, QStringLiteral("Delete"))->click(); }, true},
        {"cancel", [](QWidget* d) { find_button(d, QStringLiteral("Cancel"))->click(); }, false},
        {"close box", [](QWidget* d) { d->close(); }, false},
    };
    for (const auto& c : cases) {
        // This has to be set up before ask_confirm, which gives no control back until the dialog
        // has ended.
        on_next_modal(c.take);
        EXPECT_EQ(ask_confirm(&window, QStringLiteral("Remove creator"), QStringLiteral("Sure?")), c.confirmed)
            << c.name;
        // Returning the right answer is not enough: the dialog must also have stopped being the
        // active modal widget, or it would block the next case.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.name;
    }
}

TEST_F(Dialogs, AlertEndsByOkOrCloseBox)
{
    const WayOut cases[] = {
        {"ok", [](QWidget* d) { find_button(d, QStringLiteral("OK"))->click(); }, false},
        {"close box", [](QWidget* d) { d->close(); }, false},
    };
    for (const auto& c : cases) {
        QString title;
        on_next_modal([&](QWidget* d) {
            title = d->windowTitle();
            // EXPECT rather than ASSERT: a wrong size is recorded and the lambda still reaches the
            // line that closes the dialog.
            EXPECT_EQ(d->size(), QSize(400, 160));
            c.take(d);
        });
        show_alert(&window, QStringLiteral("Nothing selected"), QStringLiteral("Select a creator first."));
        EXPECT_EQ(title, QStringLiteral("Nothing selected")) << c.name;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.name;
    }
}

// A message longer than the usual box leaves room for grows the dialog
// downwards; it never hides lines under the buttons or the card's edge.
TEST_F(Dialogs, LongMessageIsShownWhole)
{
    const QString reason = QStringLiteral(
        "The change could not be saved: Cannot write /home/someone/.local/share/orvella/creators.json.tmp: "
        "Is a directory (the folder may be full, read-only or in use by another program)");
    struct Case {
        const char* name;
        std::function<void()> show;
        // The width must match this exactly, while the height is a lower bound because long text
        // may stretch the dialog.
        QSize usual;
    };
    // The long cases force growth, the confirmation with the text doubled. The short alert runs
    // through the same checks with text that needs no extra room.
    const Case cases[] = {
        {"alert", [&] { show_alert(&window, QStringLiteral("Could not save"), reason); }, QSize(400, 160)},
        {"confirmation", [&] { ask_confirm(&window, QStringLiteral("Remove"), reason + reason); }, QSize(420, 180)},
        {"short alert", [&] { show_alert(&window, QStringLiteral("t"), QStringLiteral("One line.")); },
         QSize(400, 160)},
    };
    for (const auto& c : cases) {
        QSize size;
        QRect text_area;
        int text_needs = 0;
        int buttons_top = 0;
        QPoint offset;
        on_next_modal([&](QWidget* d) {
            size = d->size();
            auto* text = d->findChild<QLabel*>(QStringLiteral("message"));
            // Label and buttons may sit inside nested widgets, so their positions are mapped to
            // the dialog's coordinates before they are compared.
            text_area = QRect(text->mapTo(d, QPoint(0, 0)), text->size());
            // The height the wrapped text needs at the label's actual width; a label given less
            // than this would cut lines off.
            text_needs = text->heightForWidth(text->width());
            // Starts at the dialog's bottom edge and shrinks to the top of the highest button, so
            // the text must clear all of them.
            buttons_top = size.height();
            for (auto* button : d->findChildren<QPushButton*>()) {
                buttons_top = std::min(buttons_top, button->mapTo(d, QPoint(0, 0)).y());
            }
            offset = d->pos() - window.mapToGlobal(QPoint(0, 0));
            d->close();
        });
        c.show();
        EXPECT_EQ(size.width(), c.usual.width()) << c.name;
        EXPECT_GE(size.height(), c.usual.height()) << c.name;
        EXPECT_GE(text_area.height(), text_needs) << c.name;
        // QRect::bottom() is the last row inside the rectangle: a label at y 20 with height 60
        // gives 79, not 80.
        EXPECT_LE(text_area.bottom(), buttons_top) << c.name;
        // A dialog that has grown must be centred by its final height, not by its usual one.
        EXPECT_EQ(offset.y(), (window.height() - size.height()) / 2) << c.name;
    }
}

// Keys go where a person's keys go: to the widget with the focus, and on
// to its dialog when the widget does not take them.
void press(int key)
{
    // Looked up anew for each key, so after Tab the next key goes to the newly focused widget.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "nothing has the keyboard focus";
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    // The release matters as much as the press, since a Qt button clicks on Space only when the
    // key comes up.
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

struct KeyCase {
    const char* name;
    std::vector<int> keys;
    bool confirmed;
};

TEST_F(Dialogs, EnterConfirmsEscapeCancelsAndTabMovesToCancel)
{
    // Focus starts on the confirm button. One Tab moves it to cancel, so Return answers false; a
    // second Tab brings it back to confirm, so Return answers true.
    const KeyCase cases[] = {
        {"Return", {Qt::Key_Return}, true},
        {"keypad Enter", {Qt::Key_Enter}, true},
        {"Space on the focused button", {Qt::Key_Space}, true},
        {"Escape", {Qt::Key_Escape}, false},
        {"Tab, then Return", {Qt::Key_Tab, Qt::Key_Return}, false},
        {"Tab twice, then Return", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, true},
    };
    for (const auto& c : cases) {
        QString first_focus;
        on_next_modal([&](QWidget* d) {
            // Read before any key is sent. With no focused widget the name stays empty and the
            // check against "confirm" fails instead of a null pointer being used.
            first_focus =
                QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName() : QString();
            for (int key : c.keys) {
                press(key);
            }
            ui_test::pump(10);
            // If the keys did not end the dialog, the case fails by name and closes it here,
            // otherwise ask_confirm would never return.
            if (d->isVisible()) {
                ADD_FAILURE() << c.name << ": still open";
                d->close();
            }
        });
        EXPECT_EQ(ask_confirm(&window, QStringLiteral("Delete recordings"), QStringLiteral("Delete this recording?")),
                  c.confirmed)
            << c.name;
        EXPECT_EQ(first_focus, QStringLiteral("confirm")) << c.name;
    }
}

TEST_F(Dialogs, AnAlertClosesWithEnterOrEscape)
{
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        bool closed = false;
        on_next_modal([&](QWidget* d) {
            press(key);
            ui_test::pump(10);
            // Noted before the fallback close below, so that closing by hand cannot pass for the
            // key having worked.
            closed = !d->isVisible();
            if (!closed) {
                d->close();
            }
        });
        show_alert(&window, QStringLiteral("Nothing selected"), QStringLiteral("Select a creator first."));
        EXPECT_TRUE(closed) << key;
    }
}

// Dark pixels of the focus ring (the label of a filled button is white).
int ring_pixels(QWidget* button)
{
    // Draws the button into an image as it looks now, so the count depends on whether it has focus
    // at that moment.
    const QImage image = button->grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Lightness runs from 0 for black to 255 for white; values below 60 count as dark.
            dark += image.pixelColor(x, y).lightness() < 60 ? 1 : 0;
        }
    }
    return dark;
}

TEST_F(Dialogs, TheFocusedButtonShowsAFocusRing)
{
    int confirm_focused = 0;
    int confirm_after_tab = 0;
    bool cancel_focused = false;
    on_next_modal([&](QWidget* d) {
        auto* confirm = d->findChild<QPushButton*>(QStringLiteral("confirm"));
        // Counted before Tab, while confirm should still hold the initial focus; the same button
        // is counted again once focus has moved on.
        confirm_focused = ring_pixels(confirm);
        press(Qt::Key_Tab);
        ui_test::pump(10);
        cancel_focused = d->findChild<QPushButton*>(QStringLiteral("cancel"))->hasFocus();
        confirm_after_tab = ring_pixels(confirm);
        d->close();
    });
    ask_confirm(&window, QStringLiteral("Remove creator"), QStringLiteral("Remove this creator from the list?"));
    EXPECT_GT(confirm_focused, 100) << "a ring around the red button";
    // Zero here shows that the dark pixels counted earlier came from the focus and not from the
    // button's normal look.
    EXPECT_EQ(confirm_after_tab, 0);
    EXPECT_TRUE(cancel_focused);
}

// A colour passed to the confirm button and the fill and hover colours expected from it.
struct ColourCase {
    const char* name;
    QString given;
    std::string_view fill;
    std::string_view hover;
};

TEST_F(Dialogs, ConfirmColourAndItsHover)
{
    // An empty or unreadable colour falls back to danger. Danger has its own hover shade, whether
    // defaulted or given, while accent hovers in its own fill colour.
    const ColourCase cases[] = {
        {"default", QString(), COLORS["danger"], DANGER_HOVER},
        {"danger given", qhex(COLORS["danger"]), COLORS["danger"], DANGER_HOVER},
        {"accent keeps still", qhex(COLORS["accent"]), COLORS["accent"], COLORS["accent"]},
        {"not a colour", QStringLiteral("reddish"), COLORS["danger"], DANGER_HOVER},
    };
    for (const auto& c : cases) {
        ButtonLook look;
        QString text;
        on_next_modal([&](QWidget* d) {
            auto* confirm = d->findChild<QPushButton*>(QStringLiteral("confirm"));
            look = button_look(confirm);
            text = confirm->text();
            d->close();
        });
        ask_confirm(&window, QStringLiteral("t"), QStringLiteral("m"), ConfirmOptions().color(c.given));
        EXPECT_EQ(look.fill, qhex(c.fill)) << c.name;
        EXPECT_EQ(look.hover, qhex(c.hover)) << c.name;
        EXPECT_EQ(text, QStringLiteral("Delete")) << c.name;
    }
}

TEST_F(Dialogs, ConfirmationShowsItsTextsAndCancelIsSecondary)
{
    QString message;
    QString confirm_text;
    QKeySequence confirm_shortcut;
    ButtonLook cancel_look;
    on_next_modal([&](QWidget* d) {
        message = d->findChild<QLabel*>(QStringLiteral("message"))->text();
        auto* confirm = d->findChild<QPushButton*>(QStringLiteral("confirm"));
        confirm_text = shown_text(confirm);
        // Taken from the raw text, since a mnemonic is decided by how '&' is written there and not
        // by what is shown.
        confirm_shortcut = QKeySequence::mnemonic(confirm->text());
        cancel_look = button_look(d->findChild<QPushButton*>(QStringLiteral("cancel")));
        EXPECT_EQ(d->size(), QSize(420, 180));
        d->close();
    });
    ask_confirm(&window, QStringLiteral("Stop recording"), QStringLiteral("Line one\nLine two"),
                ConfirmOptions().text(QStringLiteral("Stop & save")));
    EXPECT_EQ(message, QStringLiteral("Line one\nLine two"));
    EXPECT_EQ(confirm_text, QStringLiteral("Stop & save"));
    // The '&' is shown, not taken as Alt+Space.
    EXPECT_TRUE(confirm_shortcut.isEmpty()) << confirm_shortcut.toString().toStdString();
    EXPECT_EQ(cancel_look.fill, qhex(COLORS["surface"]));
    EXPECT_EQ(cancel_look.border_color, qhex(COLORS["border_strong"]));
}

TEST_F(Dialogs, CentreOverTheParentWithFloorDivision)
{
    struct Case {
        QSize parent;
        bool confirmation;
        // Distance from the top left of the parent's client area to the dialog's position,
        // negative when the dialog is larger than the parent.
        QPoint offset;
    };
    // For 1100 by 720 a confirmation gives (1100-420)/2 = 340 and (720-180)/2 = 270, an alert
    // (1100-400)/2 = 350 and (720-160)/2 = 280. In the last row -119/2 is -59.5, which must become
    // -60; plain C++ integer division would give -59.
    const Case cases[] = {
        {{1100, 720}, true, {340, 270}},
        {{1100, 720}, false, {350, 280}},
        {{301, 150}, true, {-60, -15}},  // (301-420)/2 and (150-180)/2 rounded down
    };
    for (const auto& c : cases) {
        // Lifts any minimum size so that it cannot hold the window above 301 by 150.
        window.setMinimumSize(0, 0);
        window.resize(c.parent);
        // The offset is only meaningful once the window really has the new size.
        ui_test::wait_until([&] { return window.size() == c.parent; });
        QPoint placed;
        on_next_modal([&](QWidget* d) {
            placed = d->pos() - window.mapToGlobal(QPoint(0, 0));
            d->close();
        });
        if (c.confirmation) {
            ask_confirm(&window, QStringLiteral("t"), QStringLiteral("m"));
        } else {
            show_alert(&window, QStringLiteral("t"), QStringLiteral("m"));
        }
        EXPECT_EQ(placed, c.offset) << c.parent.width() << "x" << c.parent.height();
    }
}

TEST_F(Dialogs, PostedWorkRunsWhileADialogWaits)
{
    std::atomic<bool> ran{false};
    bool ran_while_open = false;
    Qt::WindowModality modality = Qt::NonModal;
    on_next_modal([&](QWidget* d) {
        modality = d->windowModality();
        // join() waits for the posting thread to finish, not for the posted work, which is waited
        // for separately on the next line.
        std::thread([&ran] { post_to_ui([&ran] { ran = true; }); }).join();
        ran_while_open = ui_test::wait_until([&] { return ran.load(); });
        // Clicked only after the wait, so the dialog is still open while the posted work gets its
        // chance to run.
        find_button(d, QStringLiteral("Cancel"))->click();
    });
    ask_confirm(&window, QStringLiteral("Quit"), QStringLiteral("Quit Orvella?"));
    EXPECT_TRUE(ran_while_open);
    EXPECT_EQ(modality, Qt::ApplicationModal);
}

TEST_F(Dialogs, WorkWithoutAParent)
{
    // With a null parent there is nothing to centre over, so only opening, answering and returning
    // are checked.
    on_next_modal([](QWidget* d) { find_button(d, QStringLiteral("OK"))->click(); });
    show_alert(nullptr, QStringLiteral("t"), QStringLiteral("m"));
    on_next_modal([](QWidget* d) { find_button(d, QStringLiteral("Delete"))->click(); });
    EXPECT_TRUE(ask_confirm(nullptr, QStringLiteral("t"), QStringLiteral("m")));
}

}  // namespace
}  // namespace orvella::gui
