/*
 * Runs the built headless program in several processes at once on one temporary home and checks
 * that the files they share lose nothing. Children are started with their output captured, then
 * drained and waited for, and the creators and recordings lists are read back only once their
 * writers have ended. Children begun together must all be started before the first is waited for,
 * or they would run in turn and prove nothing about sharing. The last test stands apart and looks
 * at the libraries the program links to.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/os_facts.hpp"
#include "core/platform/process.hpp"
#include "core/services/json_store.hpp"
#include "support/headless_command.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// Text that is not a JSON array gives an empty array, so a damaged file shows up as a wrong count
// in the calling test.
Json list_in(const fs::path& file)
{
    const auto document = parse_json_text(test::read_file(file));
    return document && document->is_array() ? *document : Json::array();
}

// Returns null when the program could not be started, so callers assert on the pointer before they
// use it. The captured output stays unread until finished() takes it.
std::unique_ptr<process::Child> start(const std::vector<std::string>& argv)
{
    auto child = process::Child::spawn(argv, process::Output::Capture);
    EXPECT_TRUE(child) << child.error().message;
    return child ? std::move(child).value() : nullptr;
}

// What a child said, after it has ended with status 0.
std::string finished(process::Child& child)
{
    // Reading comes before waiting: a child that has filled its output pipe blocks until someone
    // reads, and waiting for it first could last for ever.
    auto output = child.read_output();
    auto status = child.wait();
    EXPECT_TRUE(status && status.value() == 0) << (output ? output.value() : output.error().message);
    return output ? output.value() : std::string();
}

TEST(HeadlessProcesses, TwoCommandsAddingAtTheSameTimeLoseNoCreator)
{
    test::TempHome home;  // the children inherit its HOME
    std::array<std::vector<std::string>, 2> commands;
    std::set<std::string> wanted;
    // The names run from first0 to first199 and from second0 to second199. They do not overlap, so
    // each process must add all of its 200.
    for (std::size_t who = 0; who < commands.size(); ++who) {
        commands[who] = {ORVELLA_HEADLESS_BINARY, "add", "--paused"};
        for (int i = 0; i < 200; ++i) {
            const std::string name = std::string(who == 0 ? "first" : "second") + std::to_string(i);
            commands[who].push_back(name);
            wanted.insert(name);
        }
    }
    auto first = start(commands[0]);
    auto second = start(commands[1]);
    ASSERT_TRUE(first && second);
    // Both children are already running here, so their changes to the list can interleave.
    finished(*first);
    finished(*second);

    const Json creators = list_in(home.data_dir() / "creators.json");
    std::set<std::string> names;
    std::set<std::string> ids;
    for (const auto& creator : creators) {
        names.insert(text_field(creator, "username"));
        ids.insert(text_field(creator, "id"));
    }
    // The set of names hides duplicates, so the number of records is checked as well. If one
    // process wrote over the other's changes, fewer than 400 would be left. The ids must differ
    // too, even though two processes made them.
    EXPECT_EQ(creators.size(), 400U);
    EXPECT_EQ(names, wanted);
    EXPECT_EQ(ids.size(), 400U);
}

// What each command says comes from the change that decided it: of two
// commands adding the same names at once, exactly one says it added each.
TEST(HeadlessProcesses, TwoCommandsAddingTheSameNamesTellTheTruthAboutEach)
{
    test::TempHome home;
    std::vector<std::string> command{ORVELLA_HEADLESS_BINARY, "add"};
    for (int i = 0; i < 200; ++i) {
        command.push_back("same" + std::to_string(i));
    }
    auto first = start(command);
    auto second = start(command);
    ASSERT_TRUE(first && second);
    std::map<std::string, int> said;
    // The lines of both outputs are counted together, since which process wins a given name is up
    // to chance.
    for (const std::string& output : {finished(*first), finished(*second)}) {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            ++said[line];
        }
    }
    for (int i = 0; i < 200; ++i) {
        const std::string name = "same" + std::to_string(i);
        // For same7, one process must say "Added" and the other "already in the list". If both
        // decided from an old copy of the list, the counts would be 2 and 0. A line nobody printed
        // counts as 0, as the map creates it on lookup.
        EXPECT_EQ(said["Added @" + name + ", monitoring on"], 1) << name;
        EXPECT_EQ(said["@" + name + " is already in the list, monitoring on"], 1) << name;
    }
    EXPECT_EQ(list_in(home.data_dir() / "creators.json").size(), 200U);
}

// Started with standard error closed, the service's log lines must not land
// in the first file it opens (the lock file): other programs read it.
TEST(HeadlessProcesses, AServiceStartedWithStandardErrorClosedKeepsItsLockFileIntact)
{
    test::TempHome home;
    // The shell closes descriptor 2 and then replaces itself with the program, which it gets as
    // $0. Because of `exec` the process id stays the same, so pid() and terminate() below concern
    // the service and not a shell.
    auto service = start({"/bin/sh", "-c", "exec \"$0\" run 2>&-", ORVELLA_HEADLESS_BINARY});
    ASSERT_TRUE(service);
    const fs::path status = home.data_dir() / "status.json";
    // Up to 600 waits of 100 ms, so about a minute, cut short if the service ends by itself.
    for (int i = 0; i < 600 && !fs::exists(status) && !service->ended(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(fs::exists(status)) << "the service never came up";

    const std::string pid = std::to_string(service->pid());
    // The whole text is compared: process id, program and host, one per line. A single stray log
    // line would make it differ.
    EXPECT_EQ(test::read_file(home.data_dir() / "orvella.lock"),
              pid + "\norvella-headless\n" + os_facts::host_name() + "\n");
    const test::CommandRun listed = test::run_headless(ORVELLA_HEADLESS_BINARY, home.path(), {"list", "--json"});
    const auto parsed = parse_json_text(listed.out);
    ASSERT_TRUE(parsed) << listed.out << listed.err;
    // `list` must name this very process as the running service, which shows that another program
    // can still make use of the lock.
    EXPECT_EQ((*parsed)["running"], (Json{{"pid", service->pid()}, {"program", "orvella-headless"}}));

    ASSERT_TRUE(service->terminate());
    EXPECT_EQ(finished(*service), "") << "its standard error went nowhere";
}

TEST(HeadlessProcesses, RecordingsWrittenByAServiceSurviveCreatorsRemovedMeanwhile)
{
    test::TempHome home;
    const fs::path data = home.data_dir();
    std::vector<std::string> add{ORVELLA_HEADLESS_BINARY, "add"};
    for (int i = 0; i < 60; ++i) {
        add.push_back("c" + std::to_string(i));
    }
    auto adding = start(add);
    ASSERT_TRUE(adding);
    finished(*adding);

    // Recordings saved and creators paused as by a running service, while
    // commands remove every other creator, one command each.
    const fs::path stop_file = home.path() / "stop";
    auto service = start(
        {std::string(ORVELLA_TEST_TOOLS_DIR) + "/service_store_writes", data.string(), "rec", stop_file.string()});
    ASSERT_TRUE(service);
    std::set<std::string> kept;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "c" + std::to_string(i);
        // Odd numbers are kept and even ones removed: c1 stays and c0 goes, which leaves 30 of the
        // 60.
        if (i % 2 == 1) {
            kept.insert(name);
            continue;
        }
        const test::CommandRun removed = test::run_headless(ORVELLA_HEADLESS_BINARY, home.path(), {"remove", name});
        EXPECT_EQ(removed.status, 0) << removed.err;
    }
    // The helper was given this path as its sign to stop. The file must exist before finished() is
    // called, which blocks until the helper ends.
    test::write_file(stop_file, "");
    const std::string said = finished(*service);

    // The helper reports its own count as "wrote N", and the library is held against that number.
    // It must be above zero, or the test would pass with nothing written.
    long written = -1;
    ASSERT_EQ(std::sscanf(said.c_str(), "wrote %ld", &written), 1) << said;
    EXPECT_GT(written, 0);
    std::set<std::string> titles;
    for (const auto& recording : list_in(data / "recordings.json")) {
        titles.insert(text_field(recording, "title"));
    }
    // The set counts different titles, so a recording lost to another process's write makes it
    // smaller than the reported count.
    EXPECT_EQ(titles.size(), static_cast<std::size_t>(written)) << "every recording saved is in the library";
    std::set<std::string> left;
    for (const auto& creator : list_in(data / "creators.json")) {
        left.insert(text_field(creator, "username"));
    }
    // Comparing the sets catches both errors: a pause written from an old list could bring back
    // c0, and a removal done from one could drop c1.
    EXPECT_EQ(left, kept) << "no removed creator came back, no kept one went";
}

TEST(HeadlessProgram, LoadsNoQtLibrary)
{
    const auto listed = process::run_and_capture({"/usr/bin/ldd", ORVELLA_HEADLESS_BINARY});
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed.value().exit_code, 0) << listed.value().output;
    // libc.so must be in the listing first. Otherwise an empty answer from ldd would pass the
    // check for Qt. ldd also follows indirect dependencies, so Qt pulled in by another library is
    // noticed too.
    EXPECT_NE(listed.value().output.find("libc.so"), std::string::npos) << "ldd listed nothing";
    EXPECT_EQ(listed.value().output.find("libQt"), std::string::npos) << listed.value().output;
}

}  // namespace
}  // namespace orvella
