/*
 * Runs the built command-line program as a separate process on a temporary home and checks its
 * exit status, both output streams and the data files it leaves. A table of cases covers single
 * commands: each writes creators.json, runs one command and compares the result. The tests after
 * it write files that are damaged, edited by hand or left by a crash, and often run several
 * commands in a row. Nothing is shared in memory, so the files in the data folder carry all state
 * from one command to the next, and they have to be in place before the program starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/os_facts.hpp"
#include "core/services/json_store.hpp"
#include "support/headless_command.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

using Creators = std::vector<std::pair<std::string, bool>>;  // username, monitoring

test::CommandRun headless(const fs::path& home, const std::vector<std::string>& arguments)
{
    return test::run_headless(ORVELLA_HEADLESS_BINARY, home, arguments);
}

// Builds the text of a well-formed creators.json. Each id comes from the name, so "alice" gets
// "id-alice"; the JSON listing and the status file further down rely on that form. Different names
// therefore give different ids.
std::string creators_text(const Creators& creators)
{
    Json list = Json::array();
    for (const auto& [name, monitoring] : creators) {
        list.push_back(
            Json{{"id", "id-" + name}, {"platform", "tiktok"}, {"username", name}, {"monitoring", monitoring}});
    }
    return to_json_text(list);
}

// Reads back only the two fields the cases compare, in file order. Text that does not parse, or is
// not an array, gives an empty result, so an expected empty list does not tell an empty array from
// a damaged file.
Creators creators_in(const fs::path& file)
{
    Creators creators;
    const auto document = parse_json_text(test::read_file(file));
    if (document && document->is_array()) {
        for (const auto& record : *document) {
            creators.emplace_back(text_field(record, "username"), bool_field(record, "monitoring"));
        }
    }
    return creators;
}

// The text must end in its only line break: "a\n" passes, while "a", "a\nb" and "a\nb\n" do not.
bool one_line(const std::string& text)
{
    return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<Creators> before;  // creators.json written first; none: no data folder at all
    // 2 when the command line itself is refused, such as an unknown option or an empty name; 1
    // when it is well formed but the work cannot be done, such as a name that is not listed; 0 on
    // success. A name of blanks counts as the second kind, an empty one as the first.
    int status;
    std::string out;  // expected exactly
    std::string err;  // found in standard error, which is one line for every failure
    // The creators afterwards; none: creators.json unchanged (or still missing).
    std::optional<Creators> after;
};

// GoogleTest finds this through the namespace of CommandCase, so it has to stay beside the struct.
// Without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeadlessCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(HeadlessCommand, DoesWhatItSaysAndExitsWithItsStatus)
{
    const CommandCase& c = GetParam();
    test::TempHome home;
    const fs::path creators_file = home.data_dir() / "creators.json";
    std::optional<std::string> before_text;
    // The data folder is made only for cases that start with a list. The others begin without one,
    // which is how "add paused" shows that the command creates the folder itself.
    if (c.before) {
        fs::create_directories(home.data_dir());
        // The exact text is kept, not just the records, for the comparison at the end.
        before_text = creators_text(*c.before);
        test::write_file(creators_file, *before_text);
    }

    const test::CommandRun run = headless(home.path(), c.arguments);

    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.status != 0) {
        EXPECT_TRUE(one_line(run.err)) << run.err;
        // With a start position of 0, rfind can match only at the very beginning, so the program's
        // name must open the message and not merely occur in it.
        EXPECT_EQ(run.err.rfind("orvella-headless: ", 0), 0U) << run.err;
    }
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // A case that expects a change is compared by its parsed records, which leaves the layout of
    // the saved file open. A case that expects none is compared byte for byte, so even rewriting
    // the same records in another layout would fail.
    if (c.after) {
        EXPECT_EQ(creators_in(creators_file), *c.after);
    } else if (before_text) {
        EXPECT_EQ(test::read_file(creators_file), *before_text) << "nothing may change";
    }
}

// One name is all lower case with monitoring off, the other has a capital with monitoring on. That
// lets "ALICE" and "bob" prove that matching ignores case, and lets "pause --all" change one
// record while leaving the other as it was.
const Creators TWO{{"alice", false}, {"Bob", true}};

// Commands with several names are all or nothing: "add carol" with a blank second name, and
// "remove alice zed", must leave the file untouched although the first name is good. The length
// limit is tested from both sides, with 24 letters accepted and 25 refused. In the plain listing
// the name column is as wide as the longest name plus two spaces, so "Bob" is followed by four
// spaces when "alice" is in the list. Names are stored and printed in the spelling first given,
// whatever case a later command uses.
INSTANTIATE_TEST_SUITE_P(
    Headless, HeadlessCommand,
    ::testing::Values(
        CommandCase{"version", {"--version"}, std::nullopt, 0, "orvella-headless 1.0.0\n", "", std::nullopt},
        CommandCase{
            "no command", {}, std::nullopt, 2, "", "no command given (see orvella-headless --help)", std::nullopt},
        CommandCase{"unknown command", {"frob"}, TWO, 2, "", "unknown command 'frob'", std::nullopt},
        CommandCase{"unknown option", {"--frob"}, TWO, 2, "", "unknown option '--frob'", std::nullopt},
        CommandCase{"an option of another command",
                    {"list", "--paused"},
                    TWO,
                    2,
                    "",
                    "'list' does not take the option '--paused'",
                    std::nullopt},
        CommandCase{"names where none are taken", {"list", "alice"}, TWO, 2, "", "'list' takes no names", std::nullopt},
        CommandCase{"start without names", {"start"}, TWO, 2, "", "'start' needs a username or --all", std::nullopt},
        CommandCase{
            "names and --all", {"pause", "--all", "alice"}, TWO, 2, "", "takes names or --all, not both", std::nullopt},
        CommandCase{"add by name, @name and profile URL",
                    {"add", "carol", "@Dave", "https://www.tiktok.com/@erin/live"},
                    TWO,
                    0,
                    "Added @carol, monitoring on\nAdded @Dave, monitoring on\nAdded @erin, monitoring on\n",
                    "",
                    Creators{{"alice", false}, {"Bob", true}, {"carol", true}, {"Dave", true}, {"erin", true}}},
        CommandCase{"add paused into a folder that is not there yet",
                    {"add", "--paused", "carol"},
                    std::nullopt,
                    0,
                    "Added @carol, monitoring off\n",
                    "",
                    Creators{{"carol", false}}},
        CommandCase{"add a listed name in another case",
                    {"add", "ALICE"},
                    TWO,
                    0,
                    "@alice is already in the list, monitoring off\n",
                    "",
                    std::nullopt},
        CommandCase{"add with one entry that gives no username",
                    {"add", "carol", "   "},
                    TWO,
                    1,
                    "",
                    "'   ': Enter a TikTok username or profile URL.",
                    std::nullopt},
        CommandCase{"add every form of the site's addresses",
                    {"add", "m.tiktok.com/@frank", "tiktok.com/@gina/", "https://www.tiktok.com/@h.i_j/video/1?lang=en",
                     "@" + std::string(24, 'k')},
                    std::nullopt,
                    0,
                    "Added @frank, monitoring on\nAdded @gina, monitoring on\nAdded @h.i_j, monitoring on\nAdded @" +
                        std::string(24, 'k') + ", monitoring on\n",
                    "",
                    Creators{{"frank", true}, {"gina", true}, {"h.i_j", true}, {std::string(24, 'k'), true}}},
        CommandCase{
            "add an empty argument", {"add", "carol", ""}, TWO, 2, "", "'add' was given an empty name", std::nullopt},
        CommandCase{
            "remove an empty argument", {"remove", ""}, TWO, 2, "", "'remove' was given an empty name", std::nullopt},
        CommandCase{"add from another site",
                    {"add", "carol", "youtube.com/@x"},
                    TWO,
                    1,
                    "",
                    "'youtube.com/@x': This is not a TikTok address",
                    std::nullopt},
        CommandCase{
            "add a phishing path", {"add", "evil.example/phish/@x"}, TWO, 1, "", "not a TikTok address", std::nullopt},
        CommandCase{"add with another scheme",
                    {"add", "ftp://www.tiktok.com/@x"},
                    TWO,
                    1,
                    "",
                    "not a TikTok address",
                    std::nullopt},
        CommandCase{"add a short link",
                    {"add", "https://vm.tiktok.com/ZMabc123/"},
                    TWO,
                    1,
                    "",
                    "This TikTok address names no creator",
                    std::nullopt},
        CommandCase{"add a name too long",
                    {"add", std::string(25, 'k')},
                    TWO,
                    1,
                    "",
                    "not a possible TikTok username",
                    std::nullopt},
        CommandCase{
            "add a name with a blank", {"add", "al ice"}, TWO, 1, "", "not a possible TikTok username", std::nullopt},
        // The refusal names what was typed, its control characters escaped,
        // on the one line of the failure.
        CommandCase{"add a name with an escape sequence",
                    {"add", "a\x1b[2Jb\nc"},
                    TWO,
                    1,
                    "",
                    "'a\\x1b[2Jb c': This is not a possible TikTok username",
                    std::nullopt},
        CommandCase{"remove without regard to case",
                    {"remove", "bob"},
                    TWO,
                    0,
                    "Removed @Bob\n",
                    "",
                    Creators{{"alice", false}}},
        CommandCase{"remove with a name that is not listed",
                    {"remove", "alice", "zed"},
                    TWO,
                    1,
                    "",
                    "no creator named 'zed'",
                    std::nullopt},
        CommandCase{"start by @name",
                    {"start", "@Alice"},
                    TWO,
                    0,
                    "Monitoring on for @alice\n",
                    "",
                    Creators{{"alice", true}, {"Bob", true}}},
        CommandCase{"pause all",
                    {"pause", "--all"},
                    TWO,
                    0,
                    "Monitoring off for every creator\n",
                    "",
                    Creators{{"alice", false}, {"Bob", false}}},
        CommandCase{"list without a running program",
                    {"list"},
                    TWO,
                    0,
                    "alice  off\nBob    on\n",
                    "live statuses are not shown",
                    std::nullopt},
        CommandCase{"list of nothing", {"list"}, std::nullopt, 0, "", "", Creators{}}));

TEST(HeadlessData, ADamagedListIsKeptAsideAndAnUnreadableOneFailsUntouched)
{
    test::TempHome home;
    const fs::path data = home.data_dir();
    fs::create_directories(data);
    const fs::path creators_file = data / "creators.json";

    // Not JSON: the desktop's rule, its content kept beside the file, said on
    // standard error; the command carries on with the empty list.
    test::write_file(creators_file, "[{\"id\": \"half");
    test::CommandRun damaged = headless(home.path(), {"add", "carol"});
    EXPECT_EQ(damaged.status, 0) << damaged.err;
    EXPECT_NE(damaged.err.find("is not valid JSON; its content was kept in"), std::string::npos) << damaged.err;
    // The name of the kept copy goes on after the prefix in a way the test does not fix, so the
    // folder is scanned for it. Comparing the whole vector also proves that there is exactly one
    // copy, with the old bytes in it.
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(data)) {
        if (entry.path().filename().string().starts_with("creators.json.corrupt-")) {
            kept.push_back(test::read_file(entry.path()));
        }
    }
    EXPECT_EQ(kept, std::vector<std::string>{"[{\"id\": \"half"});
    EXPECT_EQ(creators_in(creators_file), (Creators{{"carol", true}}));

    // A list that cannot be read at all is an error, for reading and for
    // changing, and nothing takes its place.
    for (const char* file : {"creators.json", "recordings.json"}) {
        // Puts a folder where each file should be, so reading it as a file fails. creators.json is
        // a regular file by now and has to go first; recordings.json does not exist yet, and
        // fs::remove just returns false for it. The inner folder keeps a plain remove from
        // succeeding and shows afterwards that the same folder is still there.
        fs::remove(data / file);
        fs::create_directories(data / file / "inside");
    }
    // The first element spells out its type so that the list's element type can be deduced; the
    // others can then be bare braces. Two commands read and two would change the list, and all of
    // them have to fail alike.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"list"}, {"add", "dave"}, {"recordings"}, {"pause", "--all"}}) {
        const test::CommandRun failed = headless(home.path(), arguments);
        EXPECT_EQ(failed.status, 1) << arguments[0];
        EXPECT_TRUE(one_line(failed.err)) << failed.err;
        EXPECT_NE(failed.err.find(".json"), std::string::npos) << failed.err;
    }
    EXPECT_TRUE(fs::is_directory(data / "creators.json" / "inside"));
    EXPECT_TRUE(fs::is_directory(data / "recordings.json" / "inside"));
}

TEST(HeadlessData, ListAndRecordingsAsJsonForScripts)
{
    test::TempHome home;
    const fs::path data = home.data_dir();
    fs::create_directories(data);
    test::write_file(data / "creators.json", creators_text({{"alice", true}, {"Bob", false}}));
    // Newest first, in the Recordings screen's formats; a record edited by
    // hand shows what can be shown.
    test::write_file(
        data / "recordings.json",
        to_json_text(Json::array({
            Json{{"id", "r-old"},
                 {"username", "alice"},
                 {"title", "Morning \u00b7 live"},
                 {"file_path", "/videos/a.mp4"},
                 {"file_size", 1610612736},
                 {"duration", 3720},
                 {"started_at", 1714586820}},
            Json{{"id", "r-new"}, {"username", 7}, {"file_path", "/videos/b.mp4"}, {"started_at", 1714600000}},
        })));

    const test::CommandRun text = headless(home.path(), {"recordings"});
    EXPECT_EQ(text.status, 0) << text.err;
    // Column widths count characters, not bytes. The title with the middle dot has 14 characters
    // but 15 bytes, so "Untitled" gets six spaces of padding and two of separation. The dash for a
    // missing duration is padded in the same way to the six characters of "1h 02m".
    EXPECT_EQ(text.out, "2024-05-01 21:46  \u2014       \u2014       @?      Untitled        /videos/b.mp4\n"
                        "2024-05-01 18:07  1h 02m  1.5 GB  @alice  Morning \u00b7 live  /videos/a.mp4\n");

    const test::CommandRun recordings = headless(home.path(), {"recordings", "--json"});
    ASSERT_EQ(recordings.status, 0) << recordings.err;
    const auto library = parse_json_text(recordings.out);
    // Has to stop the test on failure: the lookup below goes through a const value, which cannot
    // add a missing key.
    ASSERT_TRUE(library && library->contains("recordings")) << recordings.out;
    const Json& listed = (*library)["recordings"];
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0]["id"], "r-new");
    // Each record carries its stored values and, under "display", the texts of the screen. The
    // username stays the number 7 here while its display form is "@?", so a script can tell bad
    // data from a real name.
    EXPECT_EQ(listed[0]["username"], 7) << "values as stored";
    EXPECT_TRUE(listed[0]["duration"].is_null());
    EXPECT_EQ(listed[0]["display"], (Json{{"title", "Untitled"},
                                          {"creator", "@?"},
                                          {"duration", "\u2014"},
                                          {"size", "\u2014"},
                                          {"started", "2024-05-01 21:46"}}));
    EXPECT_EQ(listed[1]["file_size"], 1610612736);
    EXPECT_EQ(listed[1]["display"]["duration"], "1h 02m");

    const test::CommandRun creators = headless(home.path(), {"list", "--json"});
    ASSERT_EQ(creators.status, 0) << creators.err;
    const auto parsed = parse_json_text(creators.out);
    ASSERT_TRUE(parsed) << creators.out;
    // The whole document is compared, so an added or missing key fails as well. With no service
    // running, "running" and each "status" are null rather than left out, and the creators keep
    // the order of the file.
    EXPECT_EQ(*parsed, (Json{{"running", nullptr},
                             {"creators", Json::array({Json{{"id", "id-alice"},
                                                            {"platform", "tiktok"},
                                                            {"username", "alice"},
                                                            {"monitoring", true},
                                                            {"status", nullptr}},
                                                       Json{{"id", "id-Bob"},
                                                            {"platform", "tiktok"},
                                                            {"username", "Bob"},
                                                            {"monitoring", false},
                                                            {"status", nullptr}}})}}));
}

// Two records of a hand-edited file under one id: each command acts on the
// creator it names, and the first change gives the later record an id of
// its own, said once.
TEST(HeadlessData, CreatorsSharingAnIdAreToldApart)
{
    struct Case {
        std::vector<std::string> arguments;
        Creators after;
    };
    // Both records start with monitoring on. In the first case only bob may be switched off; a
    // command that looked its creator up by the shared id could hit alice, or both.
    const Case cases[] = {
        {{"pause", "bob"}, {{"alice", true}, {"bob", false}}},
        {{"pause", "alice"}, {{"alice", false}, {"bob", true}}},
        {{"remove", "alice"}, {{"bob", true}}},
        {{"remove", "bob"}, {{"alice", true}}},
        {{"add", "carol"}, {{"alice", true}, {"bob", true}, {"carol", true}}},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        fs::create_directories(home.data_dir());
        const fs::path file = home.data_dir() / "creators.json";
        Json list = Json::array();
        for (const char* name : {"alice", "bob"}) {
            // Written out here because creators_text would give each name an id of its own.
            list.push_back(Json{{"id", "same"}, {"platform", "tiktok"}, {"username", name}, {"monitoring", true}});
        }
        test::write_file(file, to_json_text(list));

        const test::CommandRun run = headless(home.path(), c.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(creators_in(file), c.after) << c.arguments[0] << ' ' << c.arguments[1];
        const auto saved = parse_json_text(test::read_file(file));
        ASSERT_TRUE(saved && saved->is_array());
        std::set<std::string> ids;
        for (const auto& record : *saved) {
            ids.insert(text_field(record, "id"));
        }
        // A set drops duplicates, so its size equals the number of records only when no id occurs
        // twice.
        EXPECT_EQ(ids.size(), saved->size()) << "every id is its own now";
        // Applies only while alice is still the first record. After "remove alice" the list starts
        // with bob, and this check is passed over.
        if (!saved->empty() && text_field(saved->at(0), "username") == "alice") {
            EXPECT_EQ(text_field((*saved)[0], "id"), "same") << "the first keeps its id";
        }
        // The single line break matters as much as the words: the warning must come once per run,
        // not once per record or per read of the file.
        const auto warned = [](const std::string& err) {
            return std::count(err.begin(), err.end(), '\n') == 1 && err.find("already used") != std::string::npos;
        };
        EXPECT_TRUE(warned(run.err)) << run.err;
        // A second process sees only what the first one saved. Its silence shows that the new id
        // was written to disk and not just used in memory.
        const test::CommandRun again = headless(home.path(), {"pause", "--all"});
        EXPECT_EQ(again.err, "") << "repaired once";
    }
}

// Names from a hand-edited file and titles from the site: text output keeps
// one line per row and lets no control character through; JSON keeps them exact.
TEST(HeadlessData, ControlCharactersNeverReachTheTerminal)
{
    test::TempHome home;
    const fs::path data = home.data_dir();
    fs::create_directories(data);
    // Besides the escape sequence, the name holds a line break and then text shaped like a row of
    // the listing. Printed raw, it would look like a second creator with monitoring on.
    const std::string name = "ev\x1b[2Jil\nfake  on";
    // The literal is split before "1m" because a hex escape takes in every hex digit that follows,
    // so the 1 would become part of \x9b. The bytes c2 9b are the UTF-8 form of the control
    // character U+009B, which a check for values below 0x20 alone would let through.
    const std::string title = "Title\x1b]0;owned\x07\r\nfake row\xc2\x9b"
                              "1m";
    test::write_file(data / "creators.json",
                     to_json_text(Json::array({Json{{"id", "c1"}, {"platform", "tiktok"}, {"username", name}}})));
    test::write_file(data / "recordings.json", to_json_text(Json::array({Json{{"id", "r1"},
                                                                              {"username", name},
                                                                              {"title", title},
                                                                              {"file_path", "/videos/a\nb.mp4"},
                                                                              {"started_at", 1714586820}}})));

    const test::CommandRun listed = headless(home.path(), {"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The record has no "monitoring" field and is listed as off. The escape and the line break
    // turn into the visible texts \x1b and \x0a, so the only real line break is the one that ends
    // the row.
    EXPECT_EQ(listed.out, "ev\\x1b[2Jil\\x0afake  on  off\n");
    const test::CommandRun library = headless(home.path(), {"recordings"});
    EXPECT_EQ(library.status, 0) << library.err;
    EXPECT_EQ(library.out, "2024-05-01 18:07  \u2014  \u2014  @ev\\x1b[2Jil\\x0afake  on  "
                           "Title\\x1b]0;owned\\x07\\x0d\\x0afake row\\u009b1m  /videos/a\\x0ab.mp4\n");
    // The raw name is passed as the argument and has to match the stored one exactly; only the
    // message shows it escaped. This has to come after the plain listing, which still needs the
    // record.
    const test::CommandRun removed = headless(home.path(), {"remove", name});
    EXPECT_EQ(removed.out, "Removed @ev\\x1b[2Jil\\x0afake  on\n") << removed.err;

    const auto creators = parse_json_text(headless(home.path(), {"list", "--json"}).out);
    ASSERT_TRUE(creators);
    EXPECT_TRUE((*creators)["creators"].empty()) << "removed by its exact name";
    const auto recordings = parse_json_text(headless(home.path(), {"recordings", "--json"}).out);
    ASSERT_TRUE(recordings);
    // Parsing undoes the JSON escapes, so the comparison is with the original bytes, control
    // characters included.
    EXPECT_EQ((*recordings)["recordings"][0]["title"], title);
    EXPECT_EQ((*recordings)["recordings"][0]["username"], name);
}

// A crash left the lock file and the status file, and the process id they
// name now belongs to another running process (here: this test). Nobody
// holds the folder's lock, so no service is running.
TEST(HeadlessData, AStatusLeftByACrashIsNotBelievedAfterItsIdIsReused)
{
    test::TempHome home;
    const fs::path data = home.data_dir();
    fs::create_directories(data);
    // This process is certain to be running and does not hold the folder's lock, so checking only
    // whether the id is alive would give the wrong answer.
    const std::string pid = std::to_string(os_facts::process_id());
    test::write_file(data / "creators.json", creators_text({{"alice", true}}));
    // The lock file names the program and this very host, so neither can be the reason for turning
    // the status down.
    test::write_file(data / "orvella.lock", pid + "\norvella-headless\n" + os_facts::host_name() + "\n");
    test::write_file(data / "status.json",
                     to_json_text(Json{{"pid", os_facts::process_id()},
                                       {"program", "orvella-headless"},
                                       {"host", os_facts::host_name()},
                                       {"updated_at", 1},
                                       {"statuses", Json::array({Json{{"id", "id-alice"}, {"status", "Live"}}})}}));

    const test::CommandRun listed = headless(home.path(), {"list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto parsed = parse_json_text(listed.out);
    ASSERT_TRUE(parsed) << listed.out;
    // Had the status file been believed, "running" would be filled in and alice would have the
    // status Live. Both must be null, as in a folder without a status file.
    EXPECT_TRUE((*parsed)["running"].is_null()) << listed.out;
    EXPECT_TRUE((*parsed)["creators"][0]["status"].is_null()) << listed.out;
    const test::CommandRun text = headless(home.path(), {"list"});
    EXPECT_EQ(text.out, "alice  on\n");
    EXPECT_NE(text.err.find("live statuses are not shown"), std::string::npos) << text.err;
}

// Output that cannot be written is a failure, said on standard error.
TEST(HeadlessOutput, AWriteErrorOnStandardOutputFailsTheCommand)
{
    test::TempHome home;
    fs::create_directories(home.data_dir());
    test::write_file(home.data_dir() / "creators.json", creators_text({{"alice", true}}));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"list", "--json"}, {"--version"}, {"--help"}}) {
        // After -c and the script, the shell takes the next argument as $0 and the rest as "$@".
        // For the first case it runs the program with "list" and "--json". exec replaces the
        // shell, so the exit status and standard error are the program's own. /dev/full is a Linux
        // device on which every write fails as if the disk were full.
        std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" >/dev/full", ORVELLA_HEADLESS_BINARY};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        const test::CommandRun run = test::run_headless("/bin/sh", home.path(), shell);
        EXPECT_EQ(run.status, 1) << arguments[0];
        EXPECT_TRUE(one_line(run.err)) << run.err;
        EXPECT_NE(run.err.find("orvella-headless: cannot write the output: "), std::string::npos) << run.err;
    }
}

TEST(HeadlessHelp, NamesEveryCommandWhereverItIsAskedFor)
{
    test::TempHome home;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"add", "--help"}, {"list", "--json", "-h"}}) {
        const test::CommandRun help = headless(home.path(), arguments);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        // The line break and two spaces mean that the command must open an indented line of its
        // own; a mention in the middle of a sentence does not count.
        for (const char* command : {"run", "add", "remove", "start", "pause", "list", "recordings"}) {
            EXPECT_NE(help.out.find(std::string("\n  ") + command), std::string::npos) << command;
        }
    }
    // Checked after all four runs, because the folder would stay if any of them had created it.
    EXPECT_FALSE(fs::exists(home.data_dir())) << "help touches no data";
}

}  // namespace
}  // namespace orvella
