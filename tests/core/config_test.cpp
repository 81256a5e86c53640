#include <gtest/gtest.h>

#include "core/config.hpp"

namespace orvella::config {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

struct FolderCase {
    const char* name;
    Os os;
    std::map<std::string, std::string> env;
    const char* data_dir;
    const char* recordings_dir;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class FolderRules : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRules, FollowThePlatform)
{
    const auto& c = GetParam();
    const auto folders = folders_for(c.os, "/home/ann", env_of(c.env));
    EXPECT_EQ(folders.data_dir, std::filesystem::path(c.data_dir));
    EXPECT_EQ(folders.default_recordings_dir, std::filesystem::path(c.recordings_dir));
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, FolderRules,
    ::testing::Values(
        FolderCase{"Linux", Os::Linux, {}, "/home/ann/.orvella", "/home/ann/Videos/Orvella"},
        FolderCase{"MacOs", Os::MacOs, {}, "/home/ann/Library/Application Support/Orvella", "/home/ann/Movies/Orvella"},
        FolderCase{"WindowsWithEnv", Os::Windows, {{"APPDATA", "/w/Roam"}, {"USERPROFILE", "/w/Me"}}, "/w/Roam/Orvella",
                   "/w/Me/Videos/Orvella"},
        FolderCase{"WindowsWithoutEnv", Os::Windows, {}, "/home/ann/AppData/Roaming/Orvella",
                   "/home/ann/Videos/Orvella"},
        FolderCase{"WindowsEmptyProfile", Os::Windows, {{"USERPROFILE", ""}, {"APPDATA", ""}}, "Orvella",
                   "/home/ann/Videos/Orvella"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella::config
