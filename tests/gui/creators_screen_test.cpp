/*
 * Drives the creators screen as a person would, by typing, clicking and choosing in menus, and
 * compares its rows, labels and pager with what the creator store, the recording store and the
 * monitor hold. Tests also change the world behind the screen, and the screen hears of it from the
 * store and the monitor; where that takes a turn of the event loop, pump() or wait_until() comes
 * before the check. The answer to a dialog has to be arranged before the click that opens it. One
 * test without a fixture checks the schedule text on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/screens/creator_row.hpp"
#include "gui/screens/creators.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/theme.hpp"
#include "gui/widgets/dual_scroll_table.hpp"
#include "gui_support.hpp"
#include "screen_dialogs.hpp"
#include "screen_world.hpp"

namespace orvella::gui {
namespace {

using ui_test::answer_next_dialog;
using ui_test::pump;
using ui_test::wait_until;

// The sort menu's entries are written with this dash and not a hyphen, so choosing them by text
// needs it too.
const QString EN_DASH = QStringLiteral("\u2013");

// Each test gets its own world with one screen inside its window. The screen uses the world's
// store and monitor, so it must not outlive them. Nothing here deletes it; a test that does so
// itself also clears the pointer.
class CreatorsScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Takes the place of the function that opens links: it notes the address and reports
        // success, so no browser starts during the tests.
        screen = new CreatorsScreen(&world.window, *world.creators, *world.monitor, [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        // A fixed size keeps the layout checks, which compare widths and heights, the same from
        // run to run.
        screen->resize(1100, 656);
        // A child widget counts as visible only when its window is shown too, and some tests count
        // visible rows.
        world.window.show();
        screen->show();
    }

    // Reads the store and not the screen, so a wrong save can be told from a wrong display. It
    // takes the list without a check for errors and is meant for tests where the store can be
    // read.
    std::vector<std::string> stored_usernames() const
    {
        std::vector<std::string> names;
        const auto listed = world.creators->list();
        for (const auto& creator : listed.value()) {
            names.push_back(text_field(creator, "username"));
        }
        return names;
    }

    // Covers only the rows of the page now shown, in the order shown, each name with its leading
    // @.
    std::vector<QString> shown_names() const
    {
        std::vector<QString> names;
        for (const auto& id : screen->row_ids()) {
            names.push_back(screen->row(id)->name_label()->full_text());
        }
        return names;
    }

    // Hands Return straight to the entry, so it needs neither the keyboard focus nor an active
    // window, and the screen has handled the key when this returns.
    void submit(const QString& text)
    {
        screen->entry()->setText(text);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(screen->entry(), &press);
    }

    QString page_label() const { return screen->pager()->label()->text(); }

    ui_test::ScreenWorld world;
    CreatorsScreen* screen = nullptr;
    std::vector<QUrl> opened;
};

TEST_F(CreatorsScreenTest, AddsANameAnAtNameAndAPastedAddressAsPlainUsernames)
{
    struct Case {
        QString typed;
        std::string stored;
    };
    // "  @bob  " loses its spaces and the @. From an address only the part after the @ up to the
    // next slash is taken, so "/live?lang=en" falls away. "Dave" keeps its capital.
    const Case cases[] = {
        {QStringLiteral("alice"), "alice"},
        {QStringLiteral("  @bob  "), "bob"},
        {QStringLiteral("https://www.tiktok.com/@carol/live?lang=en"), "carol"},
        {QStringLiteral("www.tiktok.com/@Dave"), "Dave"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        submit(c.typed);
        // The expected list grows by one name each round, so every check also shows that the
        // earlier names are still there and in the order they were entered.
        expected.push_back(c.stored);
        EXPECT_EQ(stored_usernames(), expected) << c.typed.toStdString();
        EXPECT_TRUE(screen->entry()->text().isEmpty()) << c.typed.toStdString();
        EXPECT_TRUE(screen->error_label()->text().isEmpty());
    }
    // The "Add" button does what Return does; new creators are idle.
    screen->entry()->setText(QStringLiteral("@erin"));
    screen->add_button()->click();
    EXPECT_EQ(shown_names(),
              (std::vector<QString>{QStringLiteral("@alice"), QStringLiteral("@bob"), QStringLiteral("@carol"),
                                    QStringLiteral("@Dave"), QStringLiteral("@erin")}));
    for (const auto& id : screen->row_ids()) {
        EXPECT_EQ(screen->row(id)->status_label()->text(), QStringLiteral("Idle"));
    }
}

TEST_F(CreatorsScreenTest, TheSameCreatorInAnySpellingIsAddedOnce)
{
    // The first spelling is the one that stays: the store must still say "Alice" after each of the
    // entries below.
    submit(QStringLiteral("@Alice"));
    // Every save replaces the file: the same inode means it was not written again.
    const auto inode = [this] {
        struct stat info {};
        return ::stat(world.creators->path().c_str(), &info) == 0 ? info.st_ino : 0;
    };
    // The lookup gives 0 when the file cannot be examined. Ruling that out here keeps two failed
    // lookups from passing as the same file at the end.
    const auto written = inode();
    ASSERT_NE(written, 0U);
    for (const QString& again : {QStringLiteral("alice"), QStringLiteral("@@ALICE"),
                                 QStringLiteral("https://www.tiktok.com/@alice"), QStringLiteral("alice/")}) {
        submit(again);
        EXPECT_EQ(stored_usernames(), std::vector<std::string>{"Alice"}) << again.toStdString();
        // A name that is already listed counts as handled, not as a mistake: the entry is emptied
        // and no error is shown.
        EXPECT_TRUE(screen->entry()->text().isEmpty()) << again.toStdString();
        EXPECT_TRUE(screen->error_label()->text().isEmpty());
    }
    EXPECT_EQ(inode(), written);
}

TEST_F(CreatorsScreenTest, InputWithoutAUsernameShowsTheErrorUntilAUsableEntry)
{
    const QString error = QStringLiteral("Enter a TikTok username or profile URL.");
    // Listed beforehand, so that the entry at the end of the test is a repeat and still has to
    // clear the error.
    world.add_creator("alice");
    // Nothing typed, only spaces, a lone @, a lone slash and an address without a name: each
    // leaves no username once the extras are taken away.
    for (const QString& unusable : {QString(), QStringLiteral("   "), QStringLiteral("@"), QStringLiteral("/"),
                                    QStringLiteral("https://www.tiktok.com/")}) {
        submit(unusable);
        EXPECT_EQ(screen->error_label()->text(), error) << unusable.toStdString();
        EXPECT_EQ(screen->entry()->text(), unusable) << "the entry keeps what was typed";
    }
    EXPECT_EQ(stored_usernames(), std::vector<std::string>{"alice"});
    // An entry that yields a username clears it, even one already listed.
    submit(QStringLiteral("@alice"));
    EXPECT_TRUE(screen->error_label()->text().isEmpty());
    EXPECT_TRUE(screen->entry()->text().isEmpty());
}

TEST_F(CreatorsScreenTest, AnotherSiteOrAnImpossibleNameIsRefusedWithWhatToEnter)
{
    struct Case {
        QString typed;
        QString said;
    };
    // There are three kinds of refusal. Another site, or the right site under the wrong scheme, is
    // not a TikTok address; a short link is on the right site but holds no username; and "al ice"
    // fails for the space inside it.
    const Case cases[] = {
        {QStringLiteral("youtube.com/@x"), QStringLiteral("not a TikTok address")},
        {QStringLiteral("ftp://www.tiktok.com/@x"), QStringLiteral("not a TikTok address")},
        {QStringLiteral("https://vm.tiktok.com/ZMabc123/"), QStringLiteral("names no creator")},
        {QStringLiteral("al ice"), QStringLiteral("not a possible TikTok username")},
    };
    for (const auto& c : cases) {
        submit(c.typed);
        // Only the telling part of each message is compared, so the wording around it can change.
        EXPECT_TRUE(screen->error_label()->text().contains(c.said)) << screen->error_label()->text().toStdString();
        EXPECT_EQ(screen->entry()->text(), c.typed) << "the entry keeps what was typed";
    }
    EXPECT_TRUE(stored_usernames().empty());
}

// The error line spans the form under the entry and the button; a long
// message wraps there and is shown whole, and the card keeps its height
// when a one-line message comes and goes.
TEST_F(CreatorsScreenTest, TheErrorLineIsShownWholeAcrossTheForm)
{
    QWidget* card = screen->findChild<QWidget*>(QStringLiteral("add_form"));
    ASSERT_NE(card, nullptr);
    // Layouts are worked out in the event loop, so sizes are read only after it has run. The same
    // goes for each change of text below.
    pump(30);
    const int empty_height = card->height();
    QLabel* error = screen->error_label();

    submit(QString());
    pump(30);
    EXPECT_EQ(card->height(), empty_height) << "one line fits the room kept for it";
    // To be at least 90 pixels wider than the entry, the label has to run on under the button as
    // well.
    EXPECT_GE(error->width(), screen->entry()->width() + 90) << "across both columns";
    // heightForWidth() tells how tall the wrapped text is at the label's present width; a lower
    // label would cut lines off.
    EXPECT_GE(error->height(), error->heightForWidth(error->width()));

    // Set directly on the label, as this is a check of layout and needs no save that fails. The
    // 400 letters make the text far longer than one line of a screen 1100 pixels wide.
    error->setText(QStringLiteral("Could not save the creator: ") + QString(400, QLatin1Char('x')) +
                   QStringLiteral(" the end"));
    pump(30);
    EXPECT_GE(error->height(), error->heightForWidth(error->width())) << "a long message is not cut";
    EXPECT_LE(error->geometry().bottom(), card->height());

    // A successful add clears the message, and the card must shrink back to its first height, so
    // the long message leaves no gap behind.
    submit(QStringLiteral("@alice"));
    pump(30);
    EXPECT_TRUE(error->text().isEmpty());
    EXPECT_EQ(card->height(), empty_height);
}

TEST_F(CreatorsScreenTest, EmptyListAndEmptyFilterHaveTheirOwnMessages)
{
    // empty_message() is null while rows are shown, so the pointer itself tells which of the two
    // states the screen is in.
    ASSERT_NE(screen->empty_message(), nullptr);
    EXPECT_EQ(screen->empty_message()->text(),
              QStringLiteral("No creators yet. Add a TikTok username above to start monitoring."));
    pump(30);
    EXPECT_EQ(screen->empty_message()->y(), 40) << "space above the message";
    EXPECT_EQ(page_label(), QStringLiteral("Page 0 of 0"));
    EXPECT_FALSE(screen->pager()->previous_button()->isEnabled());
    EXPECT_FALSE(screen->pager()->next_button()->isEnabled());

    // Added behind the screen's back and without a call to refresh(): the screen has to notice the
    // change in the store by itself.
    world.add_creator("alice");
    EXPECT_EQ(screen->empty_message(), nullptr);
    // Alice is not live, so no row is left although the store is not empty, and that calls for the
    // other message.
    ui_test::choose(screen->status_menu(), QStringLiteral("Live"));
    ASSERT_NE(screen->empty_message(), nullptr);
    EXPECT_EQ(screen->empty_message()->text(), QStringLiteral("No creators match these filters."));
    EXPECT_EQ(page_label(), QStringLiteral("Page 0 of 0"));
    // With no rows on the page, "all of them are ticked" would hold trivially; the box must stay
    // unticked all the same.
    EXPECT_FALSE(screen->select_all_box()->isChecked());
}

TEST_F(CreatorsScreenTest, TabReachesTheRowsBeforeThePager)
{
    const std::string first = text_field(world.add_creator("alice"), "id");
    const std::string last = text_field(world.add_creator("bob"), "id");
    screen->refresh();
    std::vector<QWidget*> chain;
    // The focus chain is a ring, so the walk ends when it is back at the box it started from. That
    // box itself is not in the list.
    for (QWidget* w = screen->select_all_box()->nextInFocusChain(); w != screen->select_all_box();
         w = w->nextInFocusChain()) {
        chain.push_back(w);
    }
    // Gives the number of Tab steps from the box, or the size of the chain for a widget that is
    // not in it.
    const auto place = [&](QWidget* w) { return std::find(chain.begin(), chain.end(), w) - chain.begin(); };
    const auto pager = place(screen->pager()->previous_button());
    // A pager missing from the chain would get the largest place of all, and the two checks below
    // would then pass for the wrong reason.
    ASSERT_LT(pager, static_cast<std::ptrdiff_t>(chain.size()));
    EXPECT_LT(place(screen->row(first)->check_box()), pager);
    EXPECT_LT(place(screen->row(last)->check_box()), pager);
}

TEST_F(CreatorsScreenTest, AListThatCannotBeReadIsReportedAndTheEntryKept)
{
    // A folder where creators.json should be: reading and writing both fail.
    std::filesystem::remove(world.creators->path());
    // A folder can take the file's name only once the file is gone, hence the remove() before it,
    // which does no harm if no file was there.
    std::filesystem::create_directories(world.creators->path());
    screen->refresh();
    ASSERT_NE(screen->empty_message(), nullptr);
    EXPECT_TRUE(screen->empty_message()->text().startsWith(QStringLiteral("The creator list cannot be read: ")))
        << screen->empty_message()->text().toStdString();
    EXPECT_EQ(page_label(), QStringLiteral("Page 0 of 0"));

    // Saving fails for the same reason as reading, and the typed name has to survive so that it
    // can be tried again.
    submit(QStringLiteral("@alice"));
    EXPECT_TRUE(screen->error_label()->text().startsWith(QStringLiteral("Could not save the creator: ")));
    EXPECT_EQ(screen->entry()->text(), QStringLiteral("@alice"));
}

TEST_F(CreatorsScreenTest, FortyOneCreatorsMakeThreePages)
{
    for (int i = 0; i < 41; ++i) {
        // Padded to two digits, user00 to user40, so that the order by name is also the order of
        // the numbers.
        world.add_creator(QStringLiteral("user%1").arg(i, 2, 10, QLatin1Char('0')).toStdString());
    }
    // At 20 rows a page, 41 creators make pages of 20, 20 and 1.
    EXPECT_EQ(page_label(), QStringLiteral("Page 1 of 3 \u00b7 41 total"));
    EXPECT_EQ(screen->row_ids().size(), 20U);
    EXPECT_FALSE(screen->pager()->previous_button()->isEnabled());
    EXPECT_TRUE(screen->pager()->next_button()->isEnabled());

    screen->pager()->next_button()->click();
    screen->pager()->next_button()->click();
    EXPECT_EQ(page_label(), QStringLiteral("Page 3 of 3 \u00b7 41 total"));
    ASSERT_EQ(shown_names(), std::vector<QString>{QStringLiteral("@user40")});
    EXPECT_TRUE(screen->pager()->previous_button()->isEnabled());
    EXPECT_FALSE(screen->pager()->next_button()->isEnabled());

    // Removing the only creator of the last page lands on the new last page.
    const auto asked = answer_next_dialog(true);
    // The click returns only after the dialog has been answered, so `asked` can be read right
    // below.
    screen->row(screen->row_ids().front())->remove_button()->click();
    EXPECT_EQ(asked->title, QStringLiteral("Remove creator"));
    EXPECT_EQ(asked->message, QStringLiteral("Remove this creator from the list?"));
    EXPECT_EQ(asked->confirm_text, QStringLiteral("Delete"));
    EXPECT_EQ(world.creators->list().value().size(), 40U);
    // The 40 that are left fill two pages exactly, so page 3 is gone and the screen has to step
    // back to page 2.
    EXPECT_EQ(page_label(), QStringLiteral("Page 2 of 2 \u00b7 40 total"));

    // A new sort or filter starts again from the first page.
    ui_test::choose(screen->sort_menu(), QStringLiteral("Username Z") + EN_DASH + QStringLiteral("A"));
    EXPECT_EQ(page_label(), QStringLiteral("Page 1 of 2 \u00b7 40 total"));
    // user40 was removed above, so user39 is now the last name and comes first in the reversed
    // order.
    EXPECT_EQ(shown_names().front(), QStringLiteral("@user39"));

    // So does choosing the value the menu already shows (no index change).
    for (QComboBox* menu : {screen->sort_menu(), screen->status_menu()}) {
        // Goes to page 2 again for each menu; starting from page 1, landing on page 1 would prove
        // nothing.
        screen->pager()->next_button()->click();
        ASSERT_EQ(page_label(), QStringLiteral("Page 2 of 2 \u00b7 40 total"));
        ui_test::choose(menu, menu->currentText());
        EXPECT_EQ(page_label(), QStringLiteral("Page 1 of 2 \u00b7 40 total")) << menu->currentText().toStdString();
    }
}

TEST_F(CreatorsScreenTest, RowsKeptAcrossRefreshesShowAndActOnTheCreatorOfTheirPage)
{
    std::vector<Json> creators;
    // With 22 creators, page one is full and page two shows only user20 and user21, so most of the
    // row widgets have nothing to show there.
    for (int i = 0; i < 22; ++i) {
        creators.push_back(world.add_creator(QStringLiteral("user%1").arg(i, 2, 10, QLatin1Char('0')).toStdString()));
    }
    const std::string first = text_field(creators[0], "id");
    const std::string on_page_two = text_field(creators[20], "id");
    // findChildren() also returns rows that are hidden but kept in the body, so only the visible
    // ones are counted.
    auto visible_rows = [this] {
        const auto rows = screen->table()->body()->findChildren<CreatorRow*>();
        return std::count_if(rows.begin(), rows.end(), [](const CreatorRow* row) { return row->isVisible(); });
    };
    // The first value() opens the result of the read and the second the creator found, so the id
    // has to be one that is in the store.
    auto monitoring = [this](const std::string& id) {
        return bool_field(world.creators->get(id).value().value(), "monitoring");
    };
    screen->row(first)->check_box()->click();
    // The view can be moved only after the scroll region has grown to the height of the rows.
    pump(30);  // the scroll region follows the rows when idle
    screen->table()->move_view_to(0.5);
    // Makes sure the view did move; otherwise an offset of 0 after the change of page could mean
    // it had been at the top all along.
    ASSERT_GT(screen->table()->view_offset(), 0);

    screen->pager()->next_button()->click();
    EXPECT_EQ(shown_names(), (std::vector<QString>{QStringLiteral("@user20"), QStringLiteral("@user21")}));
    EXPECT_EQ(visible_rows(), 2);
    EXPECT_EQ(screen->table()->view_offset(), 0) << "a new page is shown from the top";
    EXPECT_FALSE(screen->row(on_page_two)->check_box()->isChecked()) << "the tick belongs to user00";
    // The widget clicked here may have shown user00 a moment ago. The click has to act on the
    // creator it shows now, so user20 is started and user00 is left alone.
    screen->row(on_page_two)->start_button()->click();
    EXPECT_TRUE(monitoring(on_page_two));
    EXPECT_FALSE(monitoring(first));
    EXPECT_FALSE(screen->row(on_page_two)->start_button()->isEnabled());
    EXPECT_TRUE(screen->row(on_page_two)->pause_button()->isEnabled());

    screen->pager()->previous_button()->click();
    EXPECT_EQ(visible_rows(), 20);
    // The selection goes with the creator and not with the widget, so the tick is back as soon as
    // user00 is shown again.
    EXPECT_TRUE(screen->row(first)->check_box()->isChecked());
    EXPECT_TRUE(screen->row(first)->start_button()->isEnabled());
    EXPECT_FALSE(screen->row(first)->pause_button()->isEnabled());

    // The message stands alone in the body, and gives way to the rows again.
    ui_test::choose(screen->status_menu(), QStringLiteral("Live"));
    ASSERT_NE(screen->empty_message(), nullptr);
    EXPECT_TRUE(screen->empty_message()->isVisible());
    EXPECT_EQ(visible_rows(), 0);
    // Only user20 was started above, so this filter leaves a single row, and the message has to
    // disappear for it.
    ui_test::choose(screen->status_menu(), QStringLiteral("Monitoring"));
    EXPECT_EQ(screen->empty_message(), nullptr);
    EXPECT_EQ(shown_names(), std::vector<QString>{QStringLiteral("@user20")});
    EXPECT_EQ(visible_rows(), 1);
}

TEST_F(CreatorsScreenTest, CancellingARemovalKeepsTheCreator)
{
    world.add_creator("alice");
    const auto asked = answer_next_dialog(false);
    screen->row(screen->row_ids().front())->remove_button()->click();
    // Shows that the dialog did come up, so the creator was kept because of the answer and not
    // because the click did nothing.
    EXPECT_TRUE(asked->shown);
    EXPECT_EQ(stored_usernames(), std::vector<std::string>{"alice"});
}

TEST_F(CreatorsScreenTest, MenusSortAndFilterByStatus)
{
    // Added out of order and with one capital letter, so neither the order of adding nor a filter
    // that lets everything through could give the lists expected below.
    const Json zed = world.add_creator("zed");
    world.add_creator("Amy");
    world.add_creator("bob", true);
    const Json cat = world.add_creator("cat");
    world.add_creator("dan", true);
    ASSERT_TRUE(world.start_recording(zed));
    ASSERT_TRUE(world.start_recording(cat));
    // A change of status alone does not sort or filter the rows again, so the list is rebuilt
    // before the menus are tried.
    screen->refresh();

    struct Case {
        QString sort;
        QString filter;
        std::vector<QString> names;
    };
    // "Status" puts live creators first, then monitored, then idle ones, and sorts each group by
    // name: cat and zed, bob and dan, then Amy. Cat and zed were added without monitoring, yet
    // while they record they count as live and not as idle.
    const Case cases[] = {
        {QStringLiteral("Username A") + EN_DASH + QStringLiteral("Z"),
         QStringLiteral("All"),
         {QStringLiteral("@Amy"), QStringLiteral("@bob"), QStringLiteral("@cat"), QStringLiteral("@dan"),
          QStringLiteral("@zed")}},
        {QStringLiteral("Status"),
         QStringLiteral("All"),
         {QStringLiteral("@cat"), QStringLiteral("@zed"), QStringLiteral("@bob"), QStringLiteral("@dan"),
          QStringLiteral("@Amy")}},
        {QStringLiteral("Status"), QStringLiteral("Live"), {QStringLiteral("@cat"), QStringLiteral("@zed")}},
        {QStringLiteral("Username Z") + EN_DASH + QStringLiteral("A"),
         QStringLiteral("Monitoring"),
         {QStringLiteral("@dan"), QStringLiteral("@bob")}},
        {QStringLiteral("Status"), QStringLiteral("Idle"), {QStringLiteral("@Amy")}},
    };
    for (const auto& c : cases) {
        ui_test::choose(screen->sort_menu(), c.sort);
        ui_test::choose(screen->status_menu(), c.filter);
        EXPECT_EQ(shown_names(), c.names) << c.sort.toStdString() << " / " << c.filter.toStdString();
    }
}

TEST_F(CreatorsScreenTest, RowsShowStatusInItsColourAndTheButtonsThatApply)
{
    const Json idle = world.add_creator("idle");
    const Json watched = world.add_creator("watched", true);
    const Json live = world.add_creator("live");
    ASSERT_TRUE(world.start_recording(live));
    // Found live with the recordings drive below the floor.
    const Json full = world.add_creator("full", true);
    // The floor is given in MB, so this asks for about a petabyte of free space, more than the
    // drive can have. It is set after "live" has begun recording, so that recording is not held
    // back by it.
    ASSERT_TRUE(world.settings->set_min_free_space_mb(1024LL * 1024 * 1024).ok());
    world.site.set_live("full", world.stream_url_of("full"));
    // One pass of the monitor finds "full" live and has to turn it down for lack of space; the row
    // shows the outcome.
    ASSERT_TRUE(world.monitor->poll_once().ok());
    screen->refresh();

    struct Case {
        const Json& creator;
        QString status;
        std::string_view colour;
        bool start, pause, stop;
    };
    // A creator that finds no room is still monitored, so its row offers Pause and neither Start
    // nor Stop. In each of the cases exactly one of the three buttons applies.
    const Case cases[] = {
        {idle, QStringLiteral("Idle"), COLORS["muted"], true, false, false},
        {watched, QStringLiteral("Monitoring"), COLORS["success"], false, true, false},
        {live, QStringLiteral("Live \u00b7 Recording"), COLORS["live"], false, false, true},
        {full, QStringLiteral("No room to record"), COLORS["warning"], false, true, false},
    };
    for (const auto& c : cases) {
        const CreatorRow* row = screen->row(text_field(c.creator, "id"));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->status_label()->text(), c.status);
        // Measures the text in the label's own font, which catches a status column too narrow for
        // the longer texts.
        EXPECT_LE(row->status_label()->fontMetrics().horizontalAdvance(c.status), row->status_label()->width())
            << c.status.toStdString() << " is cut off";
        // WindowText is the palette colour a label draws its text in, so this compares the colour
        // that is seen.
        EXPECT_EQ(row->status_label()->palette().color(QPalette::WindowText), qcolor(c.colour))
            << c.status.toStdString();
        EXPECT_EQ(row->start_button()->isEnabled(), c.start) << c.status.toStdString();
        EXPECT_EQ(row->pause_button()->isEnabled(), c.pause) << c.status.toStdString();
        EXPECT_EQ(row->stop_button()->isEnabled(), c.stop) << c.status.toStdString();
        EXPECT_TRUE(row->remove_button()->isEnabled());
        EXPECT_TRUE(row->link_button()->isEnabled());
    }
}

TEST_F(CreatorsScreenTest, AHandEditedFlagGivesButtonsThatAgreeWithTheStatus)
{
    struct Case {
        const char* name;
        Json flag;
        bool on;  // JSON truthiness, as the monitor reads it
    };
    // Zero and null count as off, while 1, the text "yes" and a list with one item count as on.
    const Case cases[] = {
        {"true", true, true}, {"false", false, false}, {"one", 1, true},         {"zero", 0, false},
        {"yes", "yes", true}, {"empty", "", false},    {"null", nullptr, false}, {"list", Json::array({1}), true},
    };
    Json file = Json::array();
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        // Adding through the store gives each creator a real id and all its fields; only the flag
        // is then changed, in a copy.
        Json creator = world.add_creator(c.name);
        creator["monitoring"] = c.flag;
        ids.push_back(text_field(creator, "id"));
        file.push_back(creator);
    }
    // Has to come after the loop, since each creator added there saves the file again. The write
    // goes round the store, which tells nobody, so the screen is refreshed by hand.
    test::write_file(world.creators->path(), file.dump());
    screen->refresh();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const CreatorRow* row = screen->row(ids[i]);
        ASSERT_NE(row, nullptr) << cases[i].name;
        EXPECT_EQ(row->status_label()->text(), cases[i].on ? QStringLiteral("Monitoring") : QStringLiteral("Idle"))
            << cases[i].name;
        // Pause follows the flag and Start its opposite, so a row whose buttons read the flag
        // differently from its label fails here.
        EXPECT_EQ(row->pause_button()->isEnabled(), cases[i].on) << cases[i].name;
        EXPECT_EQ(row->start_button()->isEnabled(), !cases[i].on) << cases[i].name;
    }
}

TEST_F(CreatorsScreenTest, StartPauseAndTheAllButtonsSwitchMonitoring)
{
    const Json alice = world.add_creator("alice");
    world.add_creator("bob");
    const std::string id = text_field(alice, "id");
    auto monitoring = [this](const std::string& creator_id) {
        return bool_field(world.creators->get(creator_id).value().value(), "monitoring");
    };

    screen->row(id)->start_button()->click();
    EXPECT_TRUE(monitoring(id));
    // The store has changed when click() returns, but the label follows through the event loop, so
    // events run before it is read.
    pump(20);
    EXPECT_EQ(screen->row(id)->status_label()->text(), QStringLiteral("Monitoring"));
    EXPECT_TRUE(screen->row(id)->pause_button()->isEnabled());

    screen->row(id)->pause_button()->click();
    EXPECT_FALSE(monitoring(id));
    pump(20);
    EXPECT_EQ(screen->row(id)->status_label()->text(), QStringLiteral("Idle"));

    // Both creators are off at this point, so the two buttons can be judged by every row: first
    // all on, then all off.
    screen->start_all_button()->click();
    pump(20);
    for (const auto& row_id : screen->row_ids()) {
        EXPECT_TRUE(monitoring(row_id));
        EXPECT_EQ(screen->row(row_id)->status_label()->text(), QStringLiteral("Monitoring"));
    }
    screen->pause_all_button()->click();
    pump(20);
    for (const auto& row_id : screen->row_ids()) {
        EXPECT_FALSE(monitoring(row_id));
        EXPECT_EQ(screen->row(row_id)->status_label()->text(), QStringLiteral("Idle"));
    }
}

TEST_F(CreatorsScreenTest, StopAsksThenSavesTheRecordingAndPausesTheCreator)
{
    const Json alice = world.add_creator("alice", true);
    const std::string id = text_field(alice, "id");
    ASSERT_TRUE(world.start_recording(alice));
    pump(20);
    EXPECT_EQ(screen->row(id)->status_label()->text(), QStringLiteral("Live \u00b7 Recording"));

    // Cancel: nothing changes.
    auto asked = answer_next_dialog(false);
    // Even the first click of a stop raises the question, and the recording must still be running
    // once it has been declined.
    screen->row(id)->stop_button()->click();
    EXPECT_EQ(asked->title, QStringLiteral("Stop recording"));
    EXPECT_EQ(asked->message,
              QStringLiteral(
                  "Stop this recording, save what\u2019s captured so far, and pause monitoring for this creator?"));
    EXPECT_EQ(asked->confirm_text, QStringLiteral("Stop & save"));
    EXPECT_TRUE(world.monitor->is_recording(id));

    // Arranges a new answer, as the earlier one was for a single dialog.
    asked = answer_next_dialog(true);
    screen->row(id)->stop_button()->click();
    // The monitor drops the recording first and the row turns idle after that, so the two are
    // waited for one after the other.
    ASSERT_TRUE(wait_until([&] { return !world.monitor->is_recording(id); }));
    ASSERT_TRUE(wait_until([&] { return screen->row(id)->status_label()->text() == QStringLiteral("Idle"); }));
    const auto saved = world.recordings->list().value();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(text_field(saved.front(), "creator_id"), id);
    EXPECT_TRUE(std::filesystem::exists(text_field(saved.front(), "file_path")));
    // Stopping also switches monitoring off; otherwise the next check could find the stream still
    // live and start recording again.
    EXPECT_FALSE(bool_field(world.creators->get(id).value().value(), "monitoring"));
    EXPECT_TRUE(screen->row(id)->start_button()->isEnabled());
    EXPECT_FALSE(screen->row(id)->stop_button()->isEnabled());
}

TEST_F(CreatorsScreenTest, StopAfterTheStreamEndedDuringTheQuestionStopsNothing)
{
    const Json alice = world.add_creator("alice", true);
    const std::string id = text_field(alice, "id");
    ASSERT_TRUE(world.start_recording(alice));
    pump(20);

    // The function passed along runs while the question is open, so the stream ends after the
    // click on Stop but before the answer is given.
    const auto asked = answer_next_dialog(true, [&] {
        world.recorders.end_stream(world.stream_url_of("alice"));
        // Waits inside the dialog until the monitor has let go of the recording, so the "yes" that
        // follows finds nothing to stop.
        wait_until([&] { return !world.monitor->is_recording(id); });
    });
    screen->row(id)->stop_button()->click();
    EXPECT_TRUE(asked->shown);
    pump(20);
    // The stream ended by itself: saved once, and monitoring stays on.
    EXPECT_EQ(world.recordings->list().value().size(), 1U);
    // A stop that went through would have paused the creator, so this flag tells the two endings
    // apart.
    EXPECT_TRUE(bool_field(world.creators->get(id).value().value(), "monitoring"));
    EXPECT_EQ(screen->row(id)->status_label()->text(), QStringLiteral("Monitoring"));
    EXPECT_FALSE(screen->row(id)->stop_button()->isEnabled());
}

TEST_F(CreatorsScreenTest, StopWithoutARecordingDoesNothing)
{
    const Json alice = world.add_creator("alice", true);
    const std::string id = text_field(alice, "id");
    // Would say yes to a question, so a stop that slipped past the guard would show up below as a
    // creator that is paused.
    const auto asked = answer_next_dialog(true);
    // The button is disabled; the action itself is also guarded.
    Q_EMIT screen->row(id)->stop_button()->clicked(false);
    // Leaves time for a question or a change of status that comes late.
    pump(50);
    EXPECT_FALSE(asked->shown);
    EXPECT_TRUE(bool_field(world.creators->get(id).value().value(), "monitoring"));
    EXPECT_TRUE(world.recordings->list().value().empty());
}

TEST_F(CreatorsScreenTest, RemovingARecordingCreatorLetsTheRecordingFinish)
{
    const Json alice = world.add_creator("alice", true);
    const std::string id = text_field(alice, "id");
    ASSERT_TRUE(world.start_recording(alice));
    const auto asked = answer_next_dialog(true);
    screen->row(id)->remove_button()->click();
    EXPECT_TRUE(asked->shown);
    EXPECT_TRUE(world.creators->list().value().empty());
    // Removal takes the creator off the list only; the recording runs on under the same id until
    // its stream ends.
    EXPECT_TRUE(world.monitor->is_recording(id));
    world.recorders.end_stream(world.stream_url_of("alice"));
    ASSERT_TRUE(wait_until([&] { return !world.monitor->is_recording(id); }));
    // A stream that ended frees the creator before its part is saved.
    EXPECT_TRUE(wait_until([&] { return world.recordings->list().value().size() == 1U; }));
}

TEST_F(CreatorsScreenTest, SelectionSurvivesPagesAndDeletesWhatWasTicked)
{
    for (int i = 0; i < 41; ++i) {
        world.add_creator(QStringLiteral("user%1").arg(i, 2, 10, QLatin1Char('0')).toStdString());
    }
    auto asked = answer_next_dialog(true);
    // With nothing ticked the button only tells what to do first, and nothing may be deleted even
    // though the dialog is confirmed.
    screen->delete_selected_button()->click();
    EXPECT_EQ(asked->title, QStringLiteral("Nothing selected"));
    EXPECT_EQ(asked->message, QStringLiteral("Nothing is selected. Select one or more creators first."));

    // Ticks the page that is shown and not the whole list, so 20 of the 41 creators are selected.
    screen->select_all_box()->click();
    EXPECT_EQ(screen->selection().size(), 20U);
    for (const auto& id : screen->row_ids()) {
        EXPECT_TRUE(screen->row(id)->check_box()->isChecked());
    }
    screen->pager()->next_button()->click();
    // The box speaks for the current page, where nothing is ticked yet, although 20 creators on
    // page 1 are selected.
    EXPECT_FALSE(screen->select_all_box()->isChecked());
    // Ticking every row by hand leaves the box alone until the next refresh.
    for (const auto& id : screen->row_ids()) {
        screen->row(id)->check_box()->click();
    }
    EXPECT_FALSE(screen->select_all_box()->isChecked());
    screen->refresh();
    EXPECT_TRUE(screen->select_all_box()->isChecked());
    screen->select_all_box()->click();  // untick page 2 again
    // Both pages made 40 ticks; taking away the 20 of page 2 leaves those of page 1.
    EXPECT_EQ(screen->selection().size(), 20U);

    asked = answer_next_dialog(true);
    screen->delete_selected_button()->click();
    EXPECT_EQ(asked->title, QStringLiteral("Delete creators"));
    EXPECT_EQ(asked->message, QStringLiteral("Delete 20 selected creator(s)?"));
    EXPECT_EQ(asked->confirm_text, QStringLiteral("Delete"));
    // The ticked creators are on a page that is not shown, and they are the ones that go: of 41,
    // user00 to user19 are deleted and 21 stay, from user20 on.
    const auto left = stored_usernames();
    ASSERT_EQ(left.size(), 21U);
    EXPECT_EQ(left.front(), "user20");
    EXPECT_TRUE(screen->selection().empty());
    // With 21 creators there is still a page 2, now with one row, so there is no need to move to
    // another page.
    EXPECT_EQ(page_label(), QStringLiteral("Page 2 of 2 \u00b7 21 total")) << "the page is kept";
}

TEST_F(CreatorsScreenTest, StatusUpdatesTouchOnlyTheRowThatIsShown)
{
    std::vector<Json> creators;
    for (int i = 0; i < 22; ++i) {
        creators.push_back(
            world.add_creator(QStringLiteral("user%1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), true));
    }
    const std::string first = text_field(creators.front(), "id");
    const std::string last = text_field(creators.back(), "id");  // on page 2
    // With this filter a creator that starts recording no longer matches. A list filtered again on
    // a status change would drop the first row and show up below.
    ui_test::choose(screen->status_menu(), QStringLiteral("Monitoring"));
    const auto before = screen->row_ids();
    ASSERT_EQ(before.size(), 20U);

    // Published on another thread, as the monitor's loop does.
    std::thread([&] {
        // The creator on page 2 starts first, so its change has already been published by the time
        // the visible row is seen to change.
        world.start_recording(creators.back());
        world.start_recording(creators.front());
    }).join();
    ASSERT_TRUE(wait_until(
        [&] { return screen->row(first)->status_label()->text() == QStringLiteral("Live \u00b7 Recording"); }));
    EXPECT_EQ(screen->row_ids(), before) << "nothing re-filtered or re-paged";
    EXPECT_EQ(screen->row(first)->status_label()->palette().color(QPalette::WindowText), qcolor(COLORS["live"]));
    EXPECT_TRUE(screen->row(first)->stop_button()->isEnabled());
    EXPECT_FALSE(screen->row(first)->pause_button()->isEnabled());
    // A creator on another page has no row, and a change of its status must not make one.
    EXPECT_EQ(screen->row(last), nullptr);
    // The neighbour's row keeps its text: an update goes to the row of its own creator and no
    // further.
    EXPECT_EQ(screen->row(before[1])->status_label()->text(), QStringLiteral("Monitoring"));
    EXPECT_TRUE(world.monitor->is_recording(last));
}

TEST_F(CreatorsScreenTest, RepeatedlyBlockedChecksShowInTheStatusTooltipOnly)
{
    const Json alice = world.add_creator("alice", true);
    const std::string id = text_field(alice, "id");
    // Sends the hover event before reading, so that a text worked out only when the pointer rests
    // on the label is in place.
    auto tooltip = [&] {
        QLabel* status = screen->row(id)->status_label();
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), status->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(status, &hover);
        return status->toolTip();
    };
    EXPECT_TRUE(tooltip().isEmpty());

    world.site.set_blocked("alice");
    // Three blocked passes in a row give the 3 that the tooltip names. Their results are dropped,
    // as only the tooltip matters here.
    for (int pass = 0; pass < 3; ++pass) {
        (void)world.monitor->poll_once();
    }
    pump(20);
    EXPECT_TRUE(tooltip().contains(QStringLiteral("3 live checks"))) << tooltip().toStdString();
    EXPECT_EQ(screen->row(id)->status_label()->text(), QStringLiteral("Monitoring"));

    // One check that is answered, even with "offline", ends the run of blocked ones, and the
    // tooltip is empty again.
    world.site.set_offline("alice");
    (void)world.monitor->poll_once();
    EXPECT_TRUE(tooltip().isEmpty());
}

TEST(CreatorsScheduleText, SaysWhenAndHowOftenRefused)
{
    using std::chrono::seconds;
    // Leaving out the time stands for a creator with no check planned; the last argument counts
    // the checks in a row that went wrong.
    const auto outlook = [](std::optional<std::chrono::steady_clock::duration> in, bool checking, int troubled) {
        CheckOutlook result;
        result.next_check_in = in;
        result.checking = checking;
        result.troubled_checks = troubled;
        return result;
    };
    // With no check planned the text is empty, even after 3 blocked checks. 225 s is 3.75 minutes
    // and reads 4 min, 59 s stays in seconds, and 1500 ms reads 2 s. A time already past becomes
    // "now", and a running check is named instead of any time. The number beside each outlook is
    // how many checks were blocked: 3 of 3 reads "blocked 3 times", while 2 troubled with 0
    // blocked reads "failed 2 times".
    const std::vector<std::tuple<CheckOutlook, int, QString>> cases{
        {outlook(std::nullopt, false, 3), 3, QString()},
        {outlook(seconds(225), false, 3), 3, QStringLiteral("Next check in 4 min, blocked 3 times.")},
        {outlook(seconds(59), false, 0), 0, QStringLiteral("Next check in 59 s.")},
        {outlook(std::chrono::milliseconds(1500), false, 0), 0, QStringLiteral("Next check in 2 s.")},
        {outlook(seconds(-4), false, 0), 0, QStringLiteral("Next check now.")},
        {outlook(seconds(0), true, 1), 1, QStringLiteral("Checking now, blocked 1 time.")},
        {outlook(seconds(600), false, 2), 0, QStringLiteral("Next check in 10 min, failed 2 times.")},
    };
    for (const auto& [given, blocked, text] : cases) {
        EXPECT_EQ(schedule_text(given, blocked), text) << text.toStdString();
    }
}

TEST_F(CreatorsScreenTest, AStormOfStatusChangesIsAppliedInAFewBatches)
{
    const Json alice = world.add_creator("alice", true);
    const std::string id = text_field(alice, "id");
    pump(20);
    // Adding alice may have caused batches already, so only the difference from here on counts.
    const auto before = screen->status_batches();

    // Far more publications than frames, from another thread, as the checks make them.
    std::thread([&] {
        // The 2000 calls go round 50 ids that the store does not know, so they load the screen
        // with updates that belong to none of its rows.
        for (int i = 0; i < 2000; ++i) {
            (void)world.monitor->pause_creator("unknown-" + std::to_string(i % 50));
        }
        // Published after the whole storm, so once alice's row shows it, the updates before it
        // have been taken in as well.
        world.start_recording(alice);
    }).join();
    ASSERT_TRUE(
        wait_until([&] { return screen->row(id)->status_label()->text() == QStringLiteral("Live \u00b7 Recording"); }));
    EXPECT_EQ(screen->pending_status_count(), 0U);
    // At least one batch must have carried alice's change; the upper limit of five allows for a
    // slow run that spreads the updates over several frames.
    EXPECT_GE(screen->status_batches(), before + 1);
    EXPECT_LE(screen->status_batches(), before + 5) << "a batch per status, not per frame";
}

TEST_F(CreatorsScreenTest, TheLinkOpensTheProfilePage)
{
    // The dot is part of the username and has to reach the address unchanged.
    world.add_creator("alice.b");
    screen->row(screen->row_ids().front())->link_button()->click();
    ASSERT_EQ(opened.size(), 1U);
    // Only the end of the address and the start of its scheme are fixed, which leaves the host
    // open.
    EXPECT_TRUE(opened.front().toString().endsWith(QStringLiteral("/@alice.b")))
        << opened.front().toString().toStdString();
    EXPECT_TRUE(opened.front().scheme().startsWith(QStringLiteral("http")));
}

TEST_F(CreatorsScreenTest, AListenerOfAGoneScreenDoesNothing)
{
    world.add_creator("alice");
    // Deleting a child takes it out of its parent, so the window does not delete it a second time
    // at the end of the test.
    delete screen;
    screen = nullptr;
    // The store and the monitor still call the gone screen's listeners.
    const Json bob = world.add_creator("bob");
    (void)world.monitor->start_creator(text_field(bob, "id"));
    // Also runs whatever was queued for the screen, so an event that still reached for it would
    // come to light here.
    pump(20);
    EXPECT_EQ(world.creators->list().value().size(), 2U);
}

}  // namespace
}  // namespace orvella::gui
