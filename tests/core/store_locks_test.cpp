/*
 * Runs changing operations of three JSON stores while the test itself holds the lock file of the
 * store at hand. Each operation runs twice: first with a short wait, which must end in a time-out
 * that leaves the data file as it was, then with a long wait, which must succeed after a thread
 * lets the lock go. The test body knows a store just by its file name, its seed and a function
 * that builds the store and runs the change.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/platform/file_lock.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drops the value of a store's result and keeps success or error, so that operations with
// different value types fit the one signature of `run`.
Status status_of(const auto& result)
{
    if (!result) {
        return result.error();
    }
    return Ok{};
}

// One changing operation of a store over `dir`, waiting at most `wait` for
// another process's change.
struct LockedChange {
    const char* name;
    const char* file;
    std::optional<std::string> seed;  // the file's content before; none: no file
    std::function<Status(const fs::path& dir, std::chrono::milliseconds wait)> run;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the object.
void PrintTo(const LockedChange& c, std::ostream* os)
{
    *os << c.name;
}

class StoreLocks : public ::testing::TestWithParam<LockedChange> {};

// The advisory lock is held here by a second lock object on the same file,
// which the system treats as it treats another process.
TEST_P(StoreLocks, AChangeWaitsForAnotherHolderAndGivesUpClearlyWithTheFileUntouched)
{
    const LockedChange& c = GetParam();
    test::TempHome home;
    const fs::path dir = home.path() / "data";
    fs::create_directories(dir);
    const fs::path file = dir / c.file;
    if (c.seed) {
        test::write_file(file, *c.seed);
    }
    // The store must derive the same name, such as creators.json.lock for creators.json; with
    // another name nothing would contend and the first change would succeed.
    const fs::path lock_file = dir / (std::string(c.file) + ".lock");
    auto held = platform::FileLock::acquire(lock_file, 0ms);
    ASSERT_TRUE(held) << held.error().message;

    // Nobody lets go during this call, so it can end only by giving up after its 200 ms.
    const Status refused = c.run(dir, 200ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::timed_out);
    EXPECT_NE(refused.error().message.find(std::string(c.file) + " is being changed by another Orvella process"),
              std::string::npos)
        << refused.error().message;
    EXPECT_NE(refused.error().message.find(lock_file.string()), std::string::npos) << refused.error().message;
    if (c.seed) {
        EXPECT_EQ(test::read_file(file), *c.seed);
    } else {
        EXPECT_FALSE(fs::exists(file));
    }

    // Let go while the next change waits: it goes through, and only after.
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(300ms);
        // The flag is set before the lock goes; in the other order the waiting change could finish
        // and read it while still false.
        released = true;
        // Storing an error in `held` destroys the lock object it contained, and that releases the
        // lock.
        held = Error{"released"};
    });
    const Status done = c.run(dir, 10s);
    // Read before the join, because after it the flag is true whether or not the change waited.
    const bool waited = released;
    holder.join();
    EXPECT_TRUE(done) << done.error().message;
    EXPECT_TRUE(waited) << "the change did not wait for the holder";
    // Holds for the case without a seed as well: the read that went through has written the
    // default.
    EXPECT_TRUE(fs::exists(file));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreLocks,
    ::testing::Values(LockedChange{"CreatorAdd", "creators.json", "[]",
                                   [](const fs::path& dir, std::chrono::milliseconds wait) {
                                       CreatorStore store(dir / "creators.json");
                                       store.set_change_lock_wait(wait);
                                       return status_of(store.add("tiktok", "alice"));
                                   }},
                      LockedChange{"CreatorListOfAMissingFile", "creators.json", std::nullopt,
                                   // The read writes the default, so it is a change too.
                                   [](const fs::path& dir, std::chrono::milliseconds wait) {
                                       CreatorStore store(dir / "creators.json");
                                       store.set_change_lock_wait(wait);
                                       return status_of(store.list());
                                   }},
                      LockedChange{"RecordingDeleteMany", "recordings.json", R"([{"id": "r1"}, {"id": "r2"}])",
                                   [](const fs::path& dir, std::chrono::milliseconds wait) {
                                       RecordingStore store(dir / "recordings.json");
                                       store.set_change_lock_wait(wait);
                                       return status_of(store.delete_many({"r1"}));
                                   }},
                      LockedChange{"SettingsUpdate", "settings.json", R"({"poll_interval_seconds": 30})",
                                   [](const fs::path& dir, std::chrono::milliseconds wait) {
                                       SettingsStore store(dir / "settings.json");
                                       store.set_change_lock_wait(wait);
                                       return status_of(store.set_poll_interval_seconds(Json(120)));
                                   }}));

}  // namespace
}  // namespace orvella
