#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/platform/windows_environment.hpp"

namespace orvella::platform {
namespace {

using Entries = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

struct EnvCase {
    const char* name;
    Entries ours;
    Settings set;
    Entries unset;
    Entries expected;
};

TEST(WindowsEnvironment, AppliesChangesByWindowsRulesAndSorts)
{
    const std::vector<EnvCase> cases{
        {"ours unchanged, sorted without regard to case",
         {"windir=C:\\Windows", "Path=C:\\bin", "APPDATA=C:\\a"},
         {},
         {},
         {"APPDATA=C:\\a", "Path=C:\\bin", "windir=C:\\Windows"}},
        {"set replaces a name spelt in another case",
         {"Path=C:\\bin", "TEMP=C:\\t"},
         {{"PATH", "D:\\x"}},
         {},
         {"PATH=D:\\x", "TEMP=C:\\t"}},
        {"set adds a new name in its place",
         {"A=1", "C=3"},
         {{"CURL_IMPERSONATE", "chrome123"}, {"B", "2"}},
         {},
         {"A=1", "B=2", "C=3", "CURL_IMPERSONATE=chrome123"}},
        {"the last setting of a name wins", {}, {{"X", "1"}, {"x", "2"}}, {}, {"x=2"}},
        {"unset removes in any case, and names nobody has are fine",
         {"HTTPS_PROXY=h", "Home=C:\\u", "Z=1"},
         {},
         {"https_proxy", "HOME", "NOT_THERE"},
         {"Z=1"}},
        {"a name both unset and set ends up set", {"TOKEN=old"}, {{"TOKEN", "new"}}, {"TOKEN"}, {"TOKEN=new"}},
        {"a prefix is not the name", {"PATHEXT=.EXE", "PATH=C:\\bin"}, {}, {"PATH"}, {"PATHEXT=.EXE"}},
        {"hidden drive entries stay, first",
         {"Z=1", "=C:=C:\\work", "=D:=D:\\"},
         {{"A", "a"}},
         {},
         {"=C:=C:\\work", "=D:=D:\\", "A=a", "Z=1"}},
        {"values may hold '=' and be empty", {"OPTS=a=b=c", "EMPTY="}, {}, {}, {"EMPTY=", "OPTS=a=b=c"}},
        {"underscore sorts after the letters, as upper-cased",
         {"a_b=1", "AB=2", "ab1=3"},
         {},
         {},
         {"AB=2", "ab1=3", "a_b=1"}},
        {"non-ASCII values pass through",
         {"USERPROFILE=C:\\Users\\Zoë"},
         {{"TITLE", "日本"}},
         {},
         {"TITLE=日本", "USERPROFILE=C:\\Users\\Zoë"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_environment(c.ours, c.set, c.unset), c.expected) << c.name;
    }
}

TEST(WindowsEnvironment, BlockEndsEachEntryAndTheWholeWithNul)
{
    using namespace std::string_literals;
    EXPECT_EQ(windows_environment_block({"A=1", "B=2"}), "A=1\0B=2\0\0"s);
    EXPECT_EQ(windows_environment_block({"A="}), "A=\0\0"s);
    EXPECT_EQ(windows_environment_block({}), "\0\0"s);
}

}  // namespace
}  // namespace orvella::platform
