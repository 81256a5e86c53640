// The systemd user unit and the exit statuses it relies on.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/os_facts.hpp"
#include "core/platform/process.hpp"
#include "core/services/instance_lock.hpp"
#include "headless/command_line.hpp"
#include "support/headless_command.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// The unit is read from the source tree, so the tests need no installed package.
const fs::path UNIT = fs::path(ORVELLA_SOURCE_DIR) / "packaging" / "linux" / "orvella-headless.service";

// "Section.Key" to every value given it, in order.
using UnitKeys = std::map<std::string, std::vector<std::string>>;

// Lines are split at the first equals sign, so a line "Environment=A=B" under [Service] gives the
// key "Service.Environment" and the value "A=B". Empty lines, comments and lines with no equals
// sign are skipped. Spaces are not trimmed, so keys and values must match to the letter.
UnitKeys read_unit(const std::string& text)
{
    UnitKeys keys;
    std::istringstream lines(text);
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        // The check above has already passed over empty lines, so front() and back() have a
        // character to return.
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            keys[section + "." + line.substr(0, equals)].push_back(line.substr(equals + 1));
        }
    }
    return keys;
}

TEST(ServiceUnit, StopsRestartingOnARefusalThatLastsAndDropsWhatAUserManagerIgnores)
{
    const UnitKeys unit = read_unit(test::read_file(UNIT));
    ASSERT_FALSE(unit.empty()) << UNIT;
    // When a key is given several times the last value counts. An absent key gives "(none)", so a
    // comparison fails with readable text.
    const auto value = [&](const std::string& key) {
        const auto found = unit.find(key);
        return found == unit.end() ? std::string("(none)") : found->second.back();
    };
    EXPECT_EQ(value("Service.ExecStart"), "/usr/bin/orvella-headless run");
    EXPECT_EQ(value("Service.Restart"), "on-failure");
    // Restart=on-failure starts the service again after a failing exit status, except for those
    // listed here. The number comes from the program's own constant, so unit and program cannot
    // drift apart unnoticed.
    EXPECT_EQ(value("Service.RestartPreventExitStatus"), std::to_string(headless::EXIT_HELD_ELSEWHERE));
    EXPECT_NE(headless::EXIT_HELD_ELSEWHERE, headless::EXIT_FAILED) << "the desktop's hold must still restart it";
    // A user manager has no network-online.target to wait for.
    for (const char* key : {"Unit.Wants", "Unit.After", "Unit.Requires"}) {
        EXPECT_FALSE(unit.contains(key)) << key << "=" << value(key);
    }

    // Each setting is compared as exact text, so a looser value fails just as a deleted line does.
    // UMask 0077, for one, takes all rights from group and others on the files the service
    // creates.
    const std::map<std::string, std::string> hardening{
        {"Service.NoNewPrivileges", "yes"},
        {"Service.LockPersonality", "yes"},
        {"Service.RestrictRealtime", "yes"},
        {"Service.RestrictSUIDSGID", "yes"},
        {"Service.RestrictNamespaces", "yes"},
        {"Service.SystemCallArchitectures", "native"},
        {"Service.SystemCallFilter", "@system-service"},
        {"Service.SystemCallErrorNumber", "EPERM"},
        {"Service.RestrictAddressFamilies", "AF_UNIX AF_INET AF_INET6 AF_NETLINK"},
        {"Service.UMask", "0077"},
    };
    for (const auto& [key, wanted] : hardening) {
        EXPECT_EQ(value(key), wanted) << key;
    }
}

// systemd's own reading of the unit, where its tools are installed.
TEST(ServiceUnit, PassesSystemdAnalyzeVerify)
{
    const fs::path analyze = "/usr/bin/systemd-analyze";
    if (!fs::exists(analyze)) {
        GTEST_SKIP() << "no systemd-analyze here";
    }
    const test::TempHome home;
    // The unit as installed names /usr/bin; here the built program stands in.
    std::string text = test::read_file(UNIT);
    const std::string installed = "/usr/bin/orvella-headless";
    // systemd-analyze complains about an ExecStart program it cannot find, hence the built one. If
    // the unit no longer names the installed path, replace() throws std::out_of_range and the test
    // fails.
    text.replace(text.find(installed), installed.size(), ORVELLA_HEADLESS_BINARY);
    const fs::path copy = home.path() / "orvella-headless.service";
    test::write_file(copy, text);
    const fs::path runtime = home.path() / "runtime";
    fs::create_directories(runtime);
    // A user manager's runtime folder is meant to be open to its owner alone, so the permissions
    // are set here whatever the umask is.
    fs::permissions(runtime, fs::perms::owner_all);

    // `env` sets the variable for this one child and leaves the test's own environment alone.
    const auto verified = process::run_and_capture({"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.string(),
                                                    analyze.string(), "verify", "--man=no", "--user", copy.string()});
    ASSERT_TRUE(verified.ok()) << verified.error().message;
    EXPECT_EQ(verified.value().exit_code, 0) << verified.value().output;
    // A warning can come with exit status 0, so the output must be empty as well.
    EXPECT_EQ(verified.value().output, "") << "systemd warns about nothing";
}

// Who holds the lock, and the exit status with which `run` must then refuse.
struct HolderCase {
    const char* name;
    bool other_host;  // the lock file names another machine; else this process holds the lock
    int status;
};

void PrintTo(const HolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunRefused : public ::testing::TestWithParam<HolderCase> {};

TEST_P(RunRefused, ExitsWithTheStatusThatSaysWhetherWaitingHelps)
{
    const HolderCase& c = GetParam();
    const test::TempHome home;
    fs::create_directories(home.data_dir());
    // Declared outside the branch so that a lock taken by this process lasts until the test ends.
    // Inside it, the lock would be released before `run` is started.
    std::unique_ptr<InstanceLock> held;
    if (c.other_host) {
        // Written in the lock file's form of process id, program and host. Putting "not-" before
        // this machine's name gives a host that is sure to differ from it.
        test::write_file(home.data_dir() / std::string(INSTANCE_LOCK_FILE_NAME),
                         "4242\norvella-headless\nnot-" + os_facts::host_name() + "\n");
    } else {
        auto acquired = InstanceLock::acquire(home.data_dir(), "orvella");
        ASSERT_TRUE(acquired.ok()) << acquired.error().message;
        held = std::move(acquired).value();
        ASSERT_TRUE(held->held());
    }

    const test::CommandRun run = test::run_headless(ORVELLA_HEADLESS_BINARY, home.path(), {"run"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find("Cannot start Orvella: Orvella is already running (process "), std::string::npos) << run.err;
    // The host is named only when it is another one. On a machine called box, the second case must
    // say " on not-box" and the first must have no such part.
    EXPECT_EQ(run.err.find(" on not-") != std::string::npos, c.other_host) << run.err;
}

// A holder on this machine gives the status that lets systemd try again, and one on another
// machine gives the status that the unit excludes from restarting.
INSTANTIATE_TEST_SUITE_P(Headless, RunRefused,
                         ::testing::Values(HolderCase{"OnThisMachine", false, headless::EXIT_FAILED},
                                           HolderCase{"OnAnotherMachine", true, headless::EXIT_HELD_ELSEWHERE}));

}  // namespace
}  // namespace orvella
