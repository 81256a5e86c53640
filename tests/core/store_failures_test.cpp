#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/services/creator_store.hpp"
#include "core/services/recording_store.hpp"
#include "support/scratch_mount.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Both stores over one data folder, each with a listener that counts calls.
struct Stores {
    explicit Stores(const fs::path& dir) : creators(dir / "creators.json"), recordings(dir / "recordings.json")
    {
        creators.add_listener([this] { ++notified; });
        recordings.add_listener([this] { ++notified; });
    }
    CreatorStore creators;
    RecordingStore recordings;
    int notified = 0;
};

Status status_of(const auto& result)
{
    if (!result) {
        return result.error();
    }
    return Ok{};
}

struct Operation {
    const char* name;
    bool changes;
    std::function<Status(Stores&)> run;
};

void PrintTo(const Operation& op, std::ostream* os)
{
    *os << op.name;
}

// Each change is a real change of the seeded lists below, so a store that
// skipped the write could not pass.
const std::vector<Operation>& operations()
{
    static const std::vector<Operation> all{
        {"CreatorList", false, [](Stores& s) { return status_of(s.creators.list()); }},
        {"CreatorGet", false, [](Stores& s) { return status_of(s.creators.get("c1")); }},
        {"CreatorAdd", true, [](Stores& s) { return status_of(s.creators.add("tiktok", "newcomer")); }},
        {"CreatorRemove", true, [](Stores& s) { return status_of(s.creators.remove_many({"c1"})); }},
        {"CreatorSetMonitoring", true, [](Stores& s) { return status_of(s.creators.set_monitoring("c1", true)); }},
        {"CreatorSetMonitoringAll", true, [](Stores& s) { return s.creators.set_monitoring_all(true); }},
        {"RecordingList", false, [](Stores& s) { return status_of(s.recordings.list()); }},
        {"RecordingGet", false, [](Stores& s) { return status_of(s.recordings.get("r1")); }},
        {"RecordingAdd", true,
         [](Stores& s) {
             return status_of(s.recordings.add(Json{{"started_at", 5}}));
         }},
        {"RecordingDelete", true, [](Stores& s) { return status_of(s.recordings.delete_many({"r1"})); }},
    };
    return all;
}

constexpr const char* CREATORS = R"([{"id": "c1", "platform": "tiktok", "username": "ann", "monitoring": false}])";
constexpr const char* RECORDINGS = R"([{"id": "r1", "started_at": 1}])";

class StoreFailures : public ::testing::TestWithParam<Operation> {
protected:
    test::TempHome home;
};

TEST_P(StoreFailures, UnreadableFileFailsWithTheOsErrorAndIsNeverReset)
{
    // Root reads any file, so the unreadable file is a folder in its place:
    // opening it works and reading gives EISDIR.
    const fs::path dir = home.path() / "data";
    for (const char* name : {"creators.json", "recordings.json"}) {
        fs::create_directories(dir / name);
        write_file(dir / name / "keep", "precious");
    }
    Stores stores(dir);
    const auto status = GetParam().run(stores);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, std::errc::is_a_directory) << status.error().message;
    EXPECT_EQ(read_file(dir / "creators.json" / "keep"), "precious");
    EXPECT_EQ(read_file(dir / "recordings.json" / "keep"), "precious");
    EXPECT_EQ(stores.notified, 0);
}

TEST_P(StoreFailures, ReadOnlyDataFolderFailsChangesAndKeepsTheFiles)
{
    const fs::path dir = home.path() / "data";
    test::ScratchMount mount(dir, 256);
    if (!mount.mounted() && ::geteuid() == 0) {
        GTEST_SKIP() << "no read-only folder for root without a mount: " << mount.reason();
    }
    write_file(dir / "creators.json", CREATORS);
    write_file(dir / "recordings.json", RECORDINGS);
    if (mount.mounted()) {
        ASSERT_TRUE(mount.remount_read_only()) << mount.reason();
    } else {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    }

    Stores stores(dir);
    const auto& op = GetParam();
    const auto status = op.run(stores);
    if (op.changes) {
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(status.error().code == std::errc::read_only_file_system ||
                    status.error().code == std::errc::permission_denied)
            << status.error().message;
    } else {
        EXPECT_TRUE(status.ok()) << status.error().message;
    }
    EXPECT_EQ(read_file(dir / "creators.json"), CREATORS);
    EXPECT_EQ(read_file(dir / "recordings.json"), RECORDINGS);
    EXPECT_EQ(stores.notified, 0);
}

TEST_P(StoreFailures, FullDiskFailsChangesAndKeepsTheFiles)
{
    const fs::path dir = home.path() / "data";
    test::ScratchMount mount(dir, 64);
    if (!mount.mounted()) {
        GTEST_SKIP() << "a full disk needs a small tmpfs: " << mount.reason();
    }
    write_file(dir / "creators.json", CREATORS);
    write_file(dir / "recordings.json", RECORDINGS);
    test::fill_disk(dir);

    Stores stores(dir);
    const auto& op = GetParam();
    const auto status = op.run(stores);
    if (op.changes) {
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, std::errc::no_space_on_device) << status.error().message;
    } else {
        EXPECT_TRUE(status.ok()) << status.error().message;
    }
    EXPECT_EQ(read_file(dir / "creators.json"), CREATORS);
    EXPECT_EQ(read_file(dir / "recordings.json"), RECORDINGS);
    EXPECT_EQ(stores.notified, 0);

    // With room again, the same change goes through; the stale ".tmp" is no obstacle.
    fs::remove(dir / "filler");
    const auto retried = op.run(stores);
    EXPECT_TRUE(retried.ok()) << retried.error().message;
    EXPECT_EQ(stores.notified, op.changes ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, StoreFailures, ::testing::ValuesIn(operations()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella
