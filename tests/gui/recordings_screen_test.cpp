/*
 * Exercises the recordings screen and the functions behind it: the text of a row, the filter and
 * sort order, the command that opens a path on the desktop, and the widgets themselves. The first
 * tests call plain functions on hand-written JSON records and paths. The rest share a fixture with
 * a store, a monitor and a shown window; they change the store, let the event loop run with
 * settle(), then click buttons and read the rows back. Answers to dialogs are arranged before the
 * click that raises them, and requests to open a path land in a list instead of starting a
 * program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "core/base/config.hpp"
#include "gui/desktop_open.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/screens/recording_row.hpp"
#include "gui/screens/recordings.hpp"
#include "gui/screens/recordings_list.hpp"
#include "gui/widgets/dual_scroll_table.hpp"
#include "gui_support.hpp"
#include "screen_dialogs.hpp"
#include "screen_world.hpp"
#include "support/temp_home.hpp"

namespace orvella::gui {
namespace {

using ui_test::answer_next_dialog;
using ui_test::pump;
using ui_test::wait_until;

// Local time is UTC for the duration of a test.
class UtcClock {
public:
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned. An empty optional records that TZ was not set at all.
    UtcClock() : old_(std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt)
    {
        setenv("TZ", "UTC", 1);
        // The C library keeps its own copy of the zone, and tzset makes it read TZ again.
        tzset();
    }
    ~UtcClock()
    {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            // Unset and empty are different settings for TZ, so a variable that was not there is
            // removed, not set to an empty string.
            unsetenv("TZ");
        }
        tzset();
    }
    // A copy would restore the zone a second time, perhaps while the first object still relies on
    // UTC.
    UtcClock(const UtcClock&) = delete;
    UtcClock& operator=(const UtcClock&) = delete;

private:
    std::optional<std::string> old_;
};

// Midnight of that day is 1714521600; the remaining 65220 seconds are 18 hours (64800) and 7
// minutes (420).
constexpr std::int64_t MAY_1_2024_1807_UTC = 1714586820;

TEST(RecordingRowText, MetaLineAndTitleFallBackForMissingFields)
{
    // The meta line prints the start in local time, so the expected 18:07 holds only with the zone
    // fixed to UTC.
    const UtcClock utc;
    struct Case {
        const char* name;
        Json record;
        QString title;
        QString meta;
        // The place within the live is passed in, not read from the record. Cases that leave it at
        // its default expect no word about parts.
        PartPlace place{};
    };
    // The numbers work out as follows: 3720 seconds are 1h 02m, 1610612736 bytes are 1.5 times
    // 1024 cubed, 59.9 seconds are cut to 59 and not rounded up, and 1023 bytes stay just below
    // the next unit. A start of 0 counts as missing. The recovered live has a stored part number
    // of 4 but shows "part 2 of 3", from its place; "recovered" must be a real true, so the string
    // "yes" adds nothing.
    const Case cases[] = {
        {"complete",
         {{"title", "Late night"},
          {"username", "alice"},
          {"duration", 3720},
          {"file_size", 1610612736LL},
          {"started_at", MAY_1_2024_1807_UTC}},
         QStringLiteral("Late night"),
         QStringLiteral("@alice \u00b7 1h 02m \u00b7 1.5 GB \u00b7 2024-05-01 18:07")},
        {"nothing but a name",
         {{"username", "bob"}},
         QStringLiteral("Untitled"),
         QStringLiteral("@bob \u00b7 \u2014 \u00b7 \u2014 \u00b7 \u2014")},
        {"no username, empty title, start 0",
         {{"title", ""}, {"duration", 59.9}, {"file_size", 1023}, {"started_at", 0}},
         QStringLiteral("Untitled"),
         QStringLiteral("@? \u00b7 0m 59s \u00b7 1023 B \u00b7 \u2014")},
        {"hand-edited types",
         {{"title", 5}, {"username", nullptr}, {"duration", "long"}, {"file_size", nullptr}, {"started_at", "x"}},
         QStringLiteral("Untitled"),
         QStringLiteral("@? \u00b7 \u2014 \u00b7 \u2014 \u00b7 \u2014")},
        {"second of three parts, recovered",
         {{"username", "amy"}, {"live_id", "L"}, {"part", 4}, {"recovered", true}},
         QStringLiteral("Untitled"),
         QStringLiteral("@amy \u00b7 \u2014 \u00b7 \u2014 \u00b7 \u2014 \u00b7 part 2 of 3 \u00b7 recovered"),
         {2, 3}},
        {"a live of one part says nothing of parts",
         {{"username", "amy"}, {"live_id", "L"}, {"part", 1}, {"recovered", "yes"}},
         QStringLiteral("Untitled"),
         QStringLiteral("@amy \u00b7 \u2014 \u00b7 \u2014 \u00b7 \u2014")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recording_title(c.record), c.title) << c.name;
        EXPECT_EQ(recording_meta_line(c.record, c.place), c.meta) << c.name;
    }
}

TEST(RecordingListOrder, SortsLargestFirstStablyWithMissingValuesAsZero)
{
    // In the store's order: most recent first.
    const std::vector<Json> listed = {
        {{"id", "a"}, {"username", "amy"}, {"started_at", 500}, {"file_size", 10}},
        {{"id", "b"}, {"username", "Bob"}, {"started_at", 400}, {"duration", 9}},
        {{"id", "c"}, {"username", "amy"}, {"started_at", 300}, {"file_size", 30}, {"duration", 9}},
        {{"id", "d"}, {"username", "bob"}, {"started_at", 200}, {"file_size", 10}, {"duration", nullptr}},
        {{"id", "e"}, {"username", ""}, {"file_size", 30}},
        {{"id", "f"}, {"username", "All"}, {"started_at", 100}},
    };
    struct Case {
        // An empty optional means every creator, which keeps that choice apart from a creator
        // whose name is "All".
        std::optional<std::string> creator;
        std::string sort;
        std::vector<std::string> ids;
    };
    // By file size, c and e tie at 30 and stay in listed order, a and d follow at 10, and b and f
    // count as 0. By duration, the null of d sorts like the missing values of a, e and f. An
    // unknown label gives the same order as "Most recent", where e comes last for want of a start
    // time. Creator names are matched with their case, so "bob" and "Bob" find different records.
    const Case cases[] = {
        {std::nullopt, "Most recent", {"a", "b", "c", "d", "f", "e"}},
        {std::nullopt, "File size", {"c", "e", "a", "d", "b", "f"}},
        {std::nullopt, "Duration", {"b", "c", "a", "d", "e", "f"}},
        {std::nullopt, "no such label", {"a", "b", "c", "d", "f", "e"}},
        {"amy", "File size", {"c", "a"}},
        {"bob", "Most recent", {"d"}},
        {"Bob", "Most recent", {"b"}},
        {"All", "Most recent", {"f"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        for (const auto& record : filter_and_sort_recordings(listed, c.creator, c.sort)) {
            ids.push_back(text_field(record, "id"));
        }
        EXPECT_EQ(ids, c.ids) << c.creator.value_or("(every creator)") << " / " << c.sort;
    }
    // Names equal but for case stand together, in no fixed order.
    const auto names = creator_filter_names(listed);
    // Six records give four names: amy's two count once, and the empty username of e gives none.
    ASSERT_EQ(names.size(), 4U);
    EXPECT_EQ(names[0], "All");
    EXPECT_EQ(names[1], "amy");
    EXPECT_EQ(std::set<std::string>(names.begin() + 2, names.end()), (std::set<std::string>{"Bob", "bob"}));
}

TEST(RecordingListOrder, PartsOfOneLiveStayTogetherInPartOrderWhateverTheSort)
{
    // Live L has three parts, listed out of order; "old" has no live at all.
    const std::vector<Json> listed = {
        {{"id", "p3"}, {"live_id", "L"}, {"part", 3}, {"started_at", 600}, {"file_size", 5}, {"duration", 1}},
        {{"id", "new"}, {"started_at", 550}, {"file_size", 20}, {"duration", 20}},
        {{"id", "p1"}, {"live_id", "L"}, {"part", 1}, {"started_at", 400}, {"file_size", 30}, {"duration", 9}},
        {{"id", "p2"}, {"live_id", "L"}, {"part", 2}, {"started_at", 500}, {"file_size", 1}, {"duration", 30}},
        {{"id", "old"}, {"started_at", 100}, {"file_size", 10}, {"duration", 5}},
    };
    // A different part carries the live to the top each time: p3 by start (600 against 550), p1 by
    // size (30 against 20) and p2 by duration (30 against 20). The live therefore ranks by its
    // best part, while its rows stay in the order 1, 2, 3.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Most recent", {"p1", "p2", "p3", "new", "old"}},
        {"File size", {"p1", "p2", "p3", "new", "old"}},
        {"Duration", {"p1", "p2", "p3", "new", "old"}},
    };
    for (const auto& [sort, expected] : cases) {
        std::vector<std::string> ids;
        for (const auto& record : filter_and_sort_recordings(listed, std::nullopt, sort)) {
            ids.push_back(text_field(record, "id"));
        }
        EXPECT_EQ(ids, expected) << sort;
    }
    // Where the live's first row falls follows the sort: its smallest part
    // does not pull it down.
    std::vector<std::string> by_size;
    // Of the live only p2 is passed in. Its size of 1 is then the best the live has, so it ranks
    // below new at 20 and old at 10.
    for (const auto& record :
         filter_and_sort_recordings({listed[1], listed[3], listed[4]}, std::nullopt, "File size")) {
        by_size.push_back(text_field(record, "id"));
    }
    EXPECT_EQ(by_size, (std::vector<std::string>{"new", "old", "p2"}));
}

TEST(DesktopOpen, EachPlatformHasItsOwnProgram)
{
    const std::filesystem::path file = "/rec/a.mp4";
    const std::filesystem::path folder = "/rec";
    struct Case {
        config::Os os;
        OpenKind kind;
        std::filesystem::path target;
        std::vector<std::string> argv;
    };
    // An empty argv means that there is no command for that pair, as for a file on Windows. Only a
    // target that begins with a dash gains "./"; the relative name with non-ASCII bytes passes
    // unchanged.
    const Case cases[] = {
        {config::Os::Linux, OpenKind::File, file, {"xdg-open", "/rec/a.mp4"}},
        {config::Os::Linux, OpenKind::Folder, folder, {"xdg-open", "/rec"}},
        {config::Os::MacOs, OpenKind::File, file, {"open", "/rec/a.mp4"}},
        {config::Os::MacOs, OpenKind::Folder, folder, {"open", "/rec"}},
        {config::Os::Windows, OpenKind::File, file, {}},
        {config::Os::Windows, OpenKind::Folder, folder, {"explorer", "/rec"}},
        // A relative path from a hand-edited library is never taken for an option.
        {config::Os::Linux, OpenKind::File, "--help.mp4", {"xdg-open", "./--help.mp4"}},
        {config::Os::MacOs, OpenKind::Folder, "-r", {"open", "./-r"}},
        {config::Os::Linux, OpenKind::File, "caf\xc3\xa9.mp4", {"xdg-open", "caf\xc3\xa9.mp4"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open_command(c.os, c.kind, c.target), c.argv);
    }
}

TEST(DesktopOpen, StartsTheOpenerFoundOnThePathWithThePathAsItsOneArgument)
{
    if (config::current_os() != config::Os::Linux) {
        GTEST_SKIP() << "xdg-open is the Linux opener";
    }
    const test::TempHome home;
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    // The script writes to a .part file and renames it when done, so once seen.txt exists it is
    // complete. It calls mv by its full path because PATH will hold nothing but the bin folder.
    const auto seen = home.path() / "seen.txt";
    // A stand-in opener that writes down its arguments, one a line.
    test::write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + seen.string() +
                                           ".part'\n/bin/mv '" + seen.string() + ".part' '" + seen.string() + "'\n");
    // Without the execute permission the script could not be started as a program.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // PATH is replaced, not extended, so an xdg-open installed on the machine cannot be picked up
    // instead.
    const test::ScopedEnv path("PATH", bin.string());

    // Spaces, a semicolon and a command substitution would split or change this path if a shell
    // ever parsed it. The file is not created, so the opener must be started without it.
    const std::filesystem::path target = home.path() / "a folder with spaces; $(true)" / "x.mp4";
    ASSERT_TRUE(open_on_desktop(OpenKind::File, target));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(seen); }));
    EXPECT_EQ(test::read_file(seen), target.string() + "\n") << "one argument, passed as it is";

    // The home folder itself holds no xdg-open, so the search fails and the call has to return
    // false. Being declared later, this override is also undone first, which puts the two PATH
    // values back in the right order.
    const test::ScopedEnv nothing("PATH", home.path().string());
    EXPECT_FALSE(open_on_desktop(OpenKind::Folder, home.path()));
}

// Gives each test its own store, monitor and window, with the screen already shown. Tests add
// records through `world` and must call settle() before they look at rows, because the screen
// refreshes from the event loop and not during the store call.
class RecordingsScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(world.recordings_dir());
        // This callback takes the place of the desktop: it notes what the screen asks to open, in
        // order, and starts nothing.
        screen = new RecordingsScreen(
            &world.window, *world.recordings, *world.monitor,
            [this](OpenKind kind, const std::filesystem::path& target) { opened.emplace_back(kind, target); });
        screen->resize(1100, 656);
        world.window.show();
        screen->show();
    }

    // Lets the posted refreshes of the store's listener run.
    void settle() { pump(30); }

    // Reads the titles from top to bottom of the current page only. It takes full_text() because a
    // label may show a long title cut short.
    std::vector<QString> shown_titles() const
    {
        std::vector<QString> titles;
        for (const auto& id : screen->row_ids()) {
            titles.push_back(screen->row(id)->title_label()->full_text());
        }
        return titles;
    }

    // Start times rise with the index, so the highest number is the most recent and stands first:
    // 45 recordings run from "Stream 44" down to "Stream 0". One settle() after the loop covers
    // all the additions.
    void add_library(int count, const std::string& username = "alice")
    {
        for (int i = 0; i < count; ++i) {
            world.add_recording(username, 1000 + i, {{"title", "Stream " + std::to_string(i)}});
        }
        settle();
    }

    QString page_label() const { return screen->pager()->label()->text(); }

    static void touch(const std::filesystem::path& path)
    {
        // The parent folder is made first because ofstream creates files but no folders, and its
        // failure would go unnoticed here.
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written before
        // the caller goes on.
        std::ofstream(path) << "bytes";
    }

    ui_test::ScreenWorld world;
    RecordingsScreen* screen = nullptr;
    std::vector<std::pair<OpenKind, std::filesystem::path>> opened;
};

TEST_F(RecordingsScreenTest, AnEmptyLibrarySaysSo)
{
    ASSERT_NE(screen->empty_message(), nullptr);
    EXPECT_EQ(screen->empty_message()->text(),
              QStringLiteral("No recordings yet. When a monitored creator goes live, files appear here."));
    // The message gets its final position only when the layout has run, which takes a turn of the
    // event loop.
    pump(30);
    EXPECT_EQ(screen->empty_message()->y(), 48) << "space above the message";
    EXPECT_EQ(page_label(), QStringLiteral("Page 0 of 0"));
    EXPECT_FALSE(screen->pager()->previous_button()->isEnabled());
    EXPECT_FALSE(screen->pager()->next_button()->isEnabled());
    // The one entry is the choice of all creators, which is there even with no recordings.
    EXPECT_EQ(screen->creator_menu()->count(), 1);
}

TEST_F(RecordingsScreenTest, ALibraryThatCannotBeReadIsReported)
{
    // A folder in place of the list file makes reading fail for any user, whereas removing read
    // permission would not stop root.
    std::filesystem::remove(world.recordings->path());
    std::filesystem::create_directories(world.recordings->path());
    // The store announces nothing for a change made behind its back, so the screen has to be told
    // to read again.
    screen->refresh_button()->click();
    ASSERT_NE(screen->empty_message(), nullptr);
    EXPECT_TRUE(screen->empty_message()->text().startsWith(QStringLiteral("The recording list cannot be read: ")));
    EXPECT_EQ(page_label(), QStringLiteral("Page 0 of 0"));
    EXPECT_FALSE(screen->pager()->next_button()->isEnabled());
}

TEST_F(RecordingsScreenTest, RowsFollowTheChosenSortAndCreator)
{
    // The null size counts as 0, which puts "no size" last by file size (900, 100, 0) although it
    // is second by start time (500, 400, 300).
    world.add_recording("amy", 300, {{"title", "old big"}, {"file_size", 900}});
    world.add_recording("Bob", 500, {{"title", "new small"}, {"file_size", 100}});
    world.add_recording("amy", 400, {{"title", "no size"}, {"file_size", nullptr}});
    settle();
    EXPECT_EQ(shown_titles(), (std::vector<QString>{QStringLiteral("new small"), QStringLiteral("no size"),
                                                    QStringLiteral("old big")}));
    EXPECT_EQ(page_label(), QStringLiteral("Page 1 of 1 \u00b7 3 total"));

    ui_test::choose(screen->sort_menu(), QStringLiteral("File size"));
    EXPECT_EQ(shown_titles(), (std::vector<QString>{QStringLiteral("old big"), QStringLiteral("new small"),
                                                    QStringLiteral("no size")}));
    // The entry for all creators comes first, then the names without regard to case: a plain byte
    // order would put "Bob" before "amy".
    ASSERT_EQ(screen->creator_menu()->count(), 3);
    EXPECT_EQ(screen->creator_menu()->itemText(1), QStringLiteral("amy"));
    EXPECT_EQ(screen->creator_menu()->itemText(2), QStringLiteral("Bob"));
    ui_test::choose(screen->creator_menu(), QStringLiteral("amy"));
    // The new filter keeps the sort chosen before it, so the larger recording still comes first.
    EXPECT_EQ(shown_titles(), (std::vector<QString>{QStringLiteral("old big"), QStringLiteral("no size")}));
    EXPECT_EQ(page_label(), QStringLiteral("Page 1 of 1 \u00b7 2 total"));
}

TEST_F(RecordingsScreenTest, ACreatorCalledAllCanBeChosenAndStaysChosen)
{
    world.add_recording("amy", 300);
    world.add_recording("All", 200, {{"title", "by All"}});
    settle();
    ASSERT_EQ(screen->creator_menu()->count(), 3);
    ASSERT_EQ(screen->creator_menu()->itemText(1), QStringLiteral("All"));
    // Entries 0 and 1 both read "All", so the creator has to be chosen by index; a search by text
    // would find the entry for everyone.
    screen->creator_menu()->setCurrentIndex(1);
    // QComboBox emits activated() only for a choice made by the user, so after setCurrentIndex the
    // test emits it itself.
    Q_EMIT screen->creator_menu()->activated(1);
    EXPECT_EQ(shown_titles(), std::vector<QString>{QStringLiteral("by All")});

    // A new recording rebuilds the menu; the choice stays on the creator.
    world.add_recording("bob", 400);
    settle();
    // The menu now holds the entry for everyone, All, amy and bob. The index tells the two equal
    // texts apart where currentText() could not.
    EXPECT_EQ(screen->creator_menu()->currentIndex(), 1);
    EXPECT_EQ(shown_titles(), std::vector<QString>{QStringLiteral("by All")});
}

TEST_F(RecordingsScreenTest, DeletingTheChosenCreatorsLastRecordingFallsBackToAll)
{
    world.add_recording("amy", 300);
    world.add_recording("bob", 200);
    settle();
    ui_test::choose(screen->creator_menu(), QStringLiteral("bob"));
    ASSERT_EQ(screen->row_ids().size(), 1U);

    // The answer has to be ready before the click, since the question is put while the click is
    // handled. The returned object is filled in then and read afterwards.
    const auto asked = answer_next_dialog(true);
    screen->row(screen->row_ids().front())->remove_button()->click();
    settle();
    EXPECT_EQ(asked->message, QStringLiteral("Delete this recording?"));
    EXPECT_EQ(screen->creator_menu()->currentText(), QStringLiteral("All"));
    // The entry for all creators and amy remain. With bob gone from the menu, keeping his filter
    // would leave an empty list with nothing in the menu to explain it.
    EXPECT_EQ(screen->creator_menu()->count(), 2);
    EXPECT_EQ(screen->creator_menu()->findText(QStringLiteral("bob")), -1);
    EXPECT_EQ(screen->row_ids().size(), 1U);
}

TEST_F(RecordingsScreenTest, DeletingRemovesTheRecordsAndOnlyTheirOwnFiles)
{
    const auto dir = world.recordings_dir();
    touch(dir / "kept_neighbour.mp4");
    touch(dir / "a.mp4");
    touch(dir / "a.jpg");
    // A folder with a video's name shows that the kind of the target is checked, not just its
    // extension.
    std::filesystem::create_directories(dir / "folder.mp4");
    touch(dir / "notes.txt");
    const Json with_files = world.add_recording(
        "amy", 500, {{"file_path", (dir / "a.mp4").string()}, {"thumbnail_path", (dir / "a.jpg").string()}});
    // The file of this record was never created; the record must still go, or a row whose file is
    // lost could not be removed.
    const Json gone = world.add_recording("amy", 400, {{"file_path", (dir / "missing.mp4").string()}});
    const Json folder = world.add_recording(
        "amy", 300, {{"file_path", (dir / "folder.mp4").string()}, {"thumbnail_path", (dir / "notes.txt").string()}});
    // Relative to the working folder, which is the recordings folder here.
    const Json relative = world.add_recording("amy", 200, {{"file_path", "kept_neighbour.mp4"}});
    const auto old_cwd = std::filesystem::current_path();
    // With the recordings folder as working folder the relative path names a file that exists.
    // Only then does its survival show that such a path is not followed.
    std::filesystem::current_path(dir);
    const Json kept = world.add_recording("amy", 100);
    settle();

    // Ticks four of the five rows; the unticked one shows that the deletion stops at the
    // selection.
    for (const Json& record : {with_files, gone, folder, relative}) {
        screen->row(text_field(record, "id"))->check_box()->click();
    }
    const auto asked = answer_next_dialog(true);
    screen->delete_selected_button()->click();
    // The working folder belongs to the whole process, so it is put back before any check can end
    // the test early.
    std::filesystem::current_path(old_cwd);
    settle();
    EXPECT_EQ(asked->title, QStringLiteral("Delete recordings"));
    EXPECT_EQ(asked->message, QStringLiteral("Delete 4 selected recordings?"));

    const auto left = world.recordings->list().value();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(text_field(left.front(), "id"), text_field(kept, "id"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.jpg"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.mp4")) << "a folder is never deleted";
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt")) << "a thumbnail must be an image";
    EXPECT_TRUE(std::filesystem::exists(dir / "kept_neighbour.mp4")) << "a relative path is not followed";
    // Ids of deleted records must leave the selection as well, or the next deletion would count
    // them again.
    EXPECT_TRUE(screen->selection().empty());
    EXPECT_EQ(screen->row_ids().size(), 1U);
}

// Two records with one id come only from a hand-edited file. Deleting the row
// takes both records, but it deletes no file the user did not choose.
TEST_F(RecordingsScreenTest, RecordsSharingAnIdKeepDifferentFiles)
{
    const auto dir = world.recordings_dir();
    struct Case {
        const char* name;
        std::string second_file;
        bool first_file_kept;
    };
    // When the two records name different files, neither a.mp4 nor b.mp4 is deleted, though both
    // records go. When both name a.mp4 there is no doubt about which file is meant, and it is
    // deleted.
    const Case cases[] = {
        {"different files", (dir / "b.mp4").string(), true},
        {"one record copied twice", (dir / "a.mp4").string(), false},
    };
    for (const auto& c : cases) {
        // Made anew in each round, because a round may delete it.
        touch(dir / "a.mp4");
        touch(dir / "b.mp4");
        Json first = world.add_recording("amy", 200, {{"file_path", (dir / "a.mp4").string()}});
        Json second = first;
        second["file_path"] = c.second_file;
        // The list is written straight to the file so that both records keep the same id. The
        // explicit refresh then stands in for the announcement that the store does not make.
        test::write_file(world.recordings->path(), Json::array({first, second}).dump());
        screen->refresh();

        const auto asked = answer_next_dialog(true);
        screen->row(text_field(first, "id"))->remove_button()->click();
        settle();

        EXPECT_TRUE(asked->shown) << c.name;
        EXPECT_TRUE(world.recordings->list().value().empty()) << c.name;
        EXPECT_EQ(std::filesystem::exists(dir / "a.mp4"), c.first_file_kept) << c.name;
        EXPECT_TRUE(std::filesystem::exists(dir / "b.mp4")) << c.name;
    }
}

TEST_F(RecordingsScreenTest, DeletingARecordAlreadyGoneFromTheFileTakesItsRowAway)
{
    const Json stale = world.add_recording("amy", 200);
    const Json kept = world.add_recording("amy", 100);
    settle();
    // Another hand removes the record; the store has nothing to announce.
    test::write_file(world.recordings->path(), Json::array({kept}).dump());
    // The row must still be there before the click, or the test would not reach the case of a row
    // without a record.
    ASSERT_NE(screen->row(text_field(stale, "id")), nullptr);

    const auto asked = answer_next_dialog(true);
    screen->row(text_field(stale, "id"))->remove_button()->click();
    settle();

    EXPECT_EQ(asked->message, QStringLiteral("Delete this recording?"));
    // A deletion that finds nothing to remove brings no announcement from the store, so the screen
    // has to drop the stale row by itself.
    EXPECT_EQ(screen->row(text_field(stale, "id")), nullptr);
    EXPECT_EQ(screen->row_ids(), std::vector<std::string>{text_field(kept, "id")});
}

TEST_F(RecordingsScreenTest, TheQuestionCountsAndCancelKeepsEverything)
{
    add_library(3);
    const auto ids = screen->row_ids();
    // The answer false cancels. Each call gives a fresh object for one dialog, which is why
    // `asked` is assigned again before every later click.
    auto asked = answer_next_dialog(false);
    screen->row(ids[0])->remove_button()->click();
    EXPECT_EQ(asked->message, QStringLiteral("Delete this recording?"));
    EXPECT_EQ(asked->confirm_text, QStringLiteral("Delete"));

    screen->select_page_box()->click();
    asked = answer_next_dialog(false);
    screen->delete_selected_button()->click();
    EXPECT_EQ(asked->message, QStringLiteral("Delete 3 selected recordings?"));
    settle();
    EXPECT_EQ(world.recordings->list().value().size(), 3U);
    // Cancelling keeps the ticks too, so the user can press delete again without selecting anew.
    EXPECT_EQ(screen->selection().size(), 3U);

    // All rows of the page are ticked, so this second click on the box clears them.
    screen->select_page_box()->click();
    EXPECT_TRUE(screen->selection().empty());
    asked = answer_next_dialog(true);
    screen->delete_selected_button()->click();
    EXPECT_EQ(asked->title, QStringLiteral("Nothing selected"));
    EXPECT_EQ(asked->message, QStringLiteral("Nothing is selected. Select one or more recordings first."));
}

TEST_F(RecordingsScreenTest, OnlyPartsOfALiveOfferJoiningAndARefusalIsShown)
{
    world.add_recording("amy", 300, {{"title", "alone"}});
    // Part 2 is stored before part 1 and starts later, so neither the order of adding nor the
    // start time alone would put "first" above "second".
    world.add_recording("amy", 500, {{"title", "second"}, {"live_id", "L"}, {"part", 2}});
    world.add_recording("amy", 400, {{"title", "first"}, {"live_id", "L"}, {"part", 1}});
    settle();
    // The live ranks by its most recent part, 500 against 300 for "alone", and lists its own parts
    // in part order.
    EXPECT_EQ(shown_titles(),
              (std::vector<QString>{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("alone")}));
    RecordingRow* alone = nullptr;
    RecordingRow* first = nullptr;
    for (const auto& id : screen->row_ids()) {
        RecordingRow* row = screen->row(id);
        const QString title = row->title_label()->full_text();
        if (title == QStringLiteral("alone")) {
            alone = row;
        } else if (title == QStringLiteral("first")) {
            first = row;
        }
    }
    ASSERT_NE(alone, nullptr);
    ASSERT_NE(first, nullptr);
    // isVisibleTo asks whether the button would show if its row did, so the answer does not depend
    // on whether the row itself is on the screen.
    EXPECT_FALSE(alone->join_button()->isVisibleTo(alone));
    EXPECT_TRUE(first->join_button()->isVisibleTo(first));
    EXPECT_TRUE(first->meta_label()->full_text().endsWith(QStringLiteral("part 1 of 2")));

    // The parts' files do not exist: the join refuses and says why.
    auto asked = answer_next_dialog(true);
    first->join_button()->click();
    // The refusal may come after the click has returned, so the test waits until the dialog has
    // filled in a title.
    ASSERT_TRUE(wait_until([&] { return !asked->title.isEmpty(); }));
    EXPECT_EQ(asked->title, QStringLiteral("Cannot join parts"));
    EXPECT_TRUE(asked->message.startsWith(QStringLiteral("Cannot join these parts: "))) << asked->message.toStdString();
    EXPECT_EQ(world.recordings->list().value().size(), 3U) << "nothing changed";
}

TEST_F(RecordingsScreenTest, APageSelectedThenLeftIsWhatDeleteSelectedDeletes)
{
    add_library(45);
    // A page holds 20 rows, so 45 recordings make pages of 20, 20 and 5.
    EXPECT_EQ(page_label(), QStringLiteral("Page 1 of 3 \u00b7 45 total"));
    const auto first_page = screen->row_ids();
    screen->select_page_box()->click();
    screen->pager()->next_button()->click();
    // The box speaks for the page now shown, where nothing is ticked. The 20 selected recordings
    // of page 1 are kept all the same.
    EXPECT_FALSE(screen->select_page_box()->isChecked());

    const auto asked = answer_next_dialog(true);
    screen->delete_selected_button()->click();
    settle();
    EXPECT_EQ(asked->message, QStringLiteral("Delete 20 selected recordings?"));
    const auto left = world.recordings->list().value();
    EXPECT_EQ(left.size(), 25U);
    // The count alone would also fit 20 wrong recordings, so every remaining id is checked against
    // those of the page that was selected.
    for (const Json& record : left) {
        EXPECT_EQ(std::count(first_page.begin(), first_page.end(), text_field(record, "id")), 0);
    }
    // The 25 left fill two pages, so page 2 still exists and the screen stays on it.
    EXPECT_EQ(page_label(), QStringLiteral("Page 2 of 2 \u00b7 25 total"));
}

TEST_F(RecordingsScreenTest, ARecordingSavedWhileOnPageTwoTakesItsPlace)
{
    add_library(45);
    screen->pager()->next_button()->click();
    const QString last_of_page_one = QStringLiteral("Stream 25");  // 44 ... 25 on page 1
    EXPECT_EQ(shown_titles().front(), QStringLiteral("Stream 24"));

    // A real job of the monitor saves the newest recording from its own thread.
    const Json creator = world.add_creator("alice", true);
    ASSERT_TRUE(world.start_recording(creator));
    // The end of the stream lets the job finish and save its recording.
    world.recorders.end_stream(world.stream_url_of("alice"));
    // The save happens on another thread at a time the test does not control, so it waits for the
    // label instead of settling for a fixed time.
    ASSERT_TRUE(wait_until([&] { return page_label() == QStringLiteral("Page 2 of 3 \u00b7 46 total"); }));
    // Pages count from 0 here, so 1 is the page labelled 2. The screen stays there, and the
    // newcomer on page 1 pushes "Stream 25" over to the top of it.
    EXPECT_EQ(screen->current_page(), 1);
    EXPECT_EQ(shown_titles().front(), last_of_page_one);
    EXPECT_EQ(shown_titles().size(), 20U);
}

TEST_F(RecordingsScreenTest, PlayAndFolderOpenOnlyWhatExists)
{
    const auto dir = world.recordings_dir();
    touch(dir / "here.mp4");
    const Json here = world.add_recording("amy", 300, {{"file_path", (dir / "here.mp4").string()}});
    const Json moved = world.add_recording("amy", 200, {{"file_path", (dir / "moved.mp4").string()}});
    const Json no_folder = world.add_recording("amy", 100, {{"file_path", (dir / "gone" / "x.mp4").string()}});
    // A null path has neither a file nor a folder to open, so both buttons must do nothing.
    const Json no_path = world.add_recording("amy", 50, {{"file_path", nullptr}});
    settle();

    for (const Json& record : {here, moved, no_folder, no_path}) {
        screen->row(text_field(record, "id"))->play_button()->click();
        screen->row(text_field(record, "id"))->folder_button()->click();
    }
    // Eight clicks lead to three requests: two from the first record, the folder alone from the
    // second, and none from the other two.
    const std::vector<std::pair<OpenKind, std::filesystem::path>> expected = {
        {OpenKind::File, dir / "here.mp4"},
        {OpenKind::Folder, dir},
        {OpenKind::Folder, dir},  // the file is gone, its folder is not
    };
    EXPECT_EQ(opened, expected);
}

TEST_F(RecordingsScreenTest, RowsKeptAcrossRefreshesPlayAndDeleteTheRecordingTheyShowNow)
{
    const auto dir = world.recordings_dir();
    std::vector<Json> library;
    // One more than a page holds, so that turning the page leaves a single row in use.
    for (int i = 0; i < 21; ++i) {
        const auto file = dir / ("stream" + std::to_string(i) + ".mp4");
        touch(file);
        library.push_back(world.add_recording("amy", 1000 + i, {{"file_path", file.string()}}));
    }
    settle();
    // Most recent first: the oldest recording is alone on page 2.
    const std::string oldest = text_field(library.front(), "id");
    screen->pager()->next_button()->click();
    ASSERT_EQ(screen->row_ids(), std::vector<std::string>{oldest});
    // Looks at every row widget in the table, not just those the screen lists: rows left over from
    // the full first page may still exist but must be hidden.
    const auto rows = screen->table()->body()->findChildren<RecordingRow*>();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const RecordingRow* row) { return row->isVisible(); }), 1);

    screen->row(oldest)->play_button()->click();
    screen->row(oldest)->folder_button()->click();
    // The row now stands for stream0. A button still tied to an earlier recording would ask for
    // another file here.
    const std::vector<std::pair<OpenKind, std::filesystem::path>> expected = {
        {OpenKind::File, dir / "stream0.mp4"},
        {OpenKind::Folder, dir},
    };
    EXPECT_EQ(opened, expected);

    const auto asked = answer_next_dialog(true);
    screen->row(oldest)->remove_button()->click();
    EXPECT_EQ(asked->message, QStringLiteral("Delete this recording?"));
    settle();
    EXPECT_EQ(world.recordings->list().value().size(), 20U);
    EXPECT_FALSE(std::filesystem::exists(dir / "stream0.mp4"));
    // stream20 is the most recent and stood first on page 1, so it is the likely victim if a
    // reused row acted on its former recording.
    EXPECT_TRUE(std::filesystem::exists(dir / "stream20.mp4"));
    // The 20 that remain fit on one page. Page 2 is gone, and the screen has to step back to page
    // 1.
    EXPECT_EQ(page_label(), QStringLiteral("Page 1 of 1 \u00b7 20 total"));
}

// A mouse press or release at the middle of `button`, as the window system
// delivers it.
void send_mouse(QAbstractButton* button, QEvent::Type type)
{
    const QPointF middle(button->width() / 2.0, button->height() / 2.0);
    // Qt wants both the button that caused the event and those held after it: a press leaves the
    // left one down, a release leaves none.
    QMouseEvent event(type, middle, button->mapToGlobal(middle), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &event);
}

TEST_F(RecordingsScreenTest, ARecordingSavedBetweenPressAndReleaseIsNotActedOn)
{
    // A row is refilled in place when a newer recording pushes the list
    // down, so the recording under a held button changes before it is let go.
    const std::pair<const char*, QAbstractButton* (*)(RecordingRow*)> controls[] = {
        {"delete", [](RecordingRow* row) -> QAbstractButton* { return row->remove_button(); }},
        {"play", [](RecordingRow* row) -> QAbstractButton* { return row->play_button(); }},
        {"folder", [](RecordingRow* row) -> QAbstractButton* { return row->folder_button(); }},
        {"tick", [](RecordingRow* row) -> QAbstractButton* { return row->check_box(); }},
    };
    const auto dir = world.recordings_dir();
    // Runs on through all rounds, so each recording starts later than those before it and goes to
    // the top of the list.
    std::int64_t started = 1000;
    for (const auto& [name, control] : controls) {
        SCOPED_TRACE(name);
        std::vector<std::string> earlier;
        const auto stored = world.recordings->list();
        ASSERT_TRUE(stored);
        for (const auto& record : stored.value()) {
            earlier.push_back(text_field(record, "id"));
        }
        // Every round begins with an empty store and no files, so the checks below count only what
        // the round itself made.
        ASSERT_TRUE(world.recordings->delete_many(earlier));
        std::filesystem::remove_all(dir);
        opened.clear();
        std::vector<std::string> ids;
        for (const char* file : {"older.mp4", "newer.mp4"}) {
            touch(dir / file);
            ids.push_back(
                text_field(world.add_recording("amy", started++, {{"file_path", (dir / file).string()}}), "id"));
        }
        settle();
        // The list is newest first, so the older recording is in the second row. One addition
        // moves the newer recording into that row: from newer, older to Newest, newer, older.
        RecordingRow* held_row = screen->row(ids[0]);
        ASSERT_NE(held_row, nullptr);
        QAbstractButton* held = control(held_row);

        const auto asked = answer_next_dialog(true);
        send_mouse(held, QEvent::MouseButtonPress);
        // The button is still held down here. The refresh that follows refills its row in place,
        // so the release reaches the same widget with another recording behind it.
        world.add_recording("amy", started++, {{"title", "Newest"}});
        settle();
        // Without this change of id the release would be an ordinary click, and the checks below
        // would test something else.
        ASSERT_EQ(held_row->id(), ids[1]) << "the held row should now show the other recording";
        send_mouse(held, QEvent::MouseButtonRelease);
        settle();

        // The checks are the same for all four controls: no question asked, nothing deleted,
        // nothing opened and nothing ticked, neither for the recording first pressed nor for the
        // one now shown.
        EXPECT_FALSE(asked->shown) << asked->message.toStdString();
        // The two recordings of this round and the one added during the press.
        EXPECT_EQ(world.recordings->list().value().size(), 3U);
        EXPECT_TRUE(std::filesystem::exists(dir / "older.mp4"));
        EXPECT_TRUE(std::filesystem::exists(dir / "newer.mp4"));
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(screen->selection().empty());
        // The tick on the widget is checked apart from the selection, because a check box could
        // change its own look while the selection stays empty.
        EXPECT_FALSE(held_row->check_box()->isChecked());
    }
}

TEST_F(RecordingsScreenTest, ARecordingOfAnotherCreatorAddsItToTheMenu)
{
    add_library(2, "amy");
    EXPECT_EQ(screen->creator_menu()->count(), 2);
    ui_test::choose(screen->creator_menu(), QStringLiteral("amy"));
    // Zoe's recording is newer than the others and would head the list if the filter on amy were
    // lost in rebuilding the menu.
    world.add_recording("Zoe", 5000);
    settle();
    EXPECT_EQ(screen->creator_menu()->count(), 3);
    EXPECT_EQ(screen->creator_menu()->currentText(), QStringLiteral("amy")) << "the choice is kept";
    EXPECT_EQ(screen->row_ids().size(), 2U);
}

}  // namespace
}  // namespace orvella::gui
