/*
 * Exercises FileWatch in two ways: looked at by hand through check_now(), where exact lists of
 * heard names can be compared after each step, and through its own thread between start() and
 * stop(), where the test has to poll. Both work on real files in a temporary home and add their
 * listener before the first look.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/atomic_file.hpp"
#include "core/services/file_watch.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the listener heard, by file name.
struct Heard {
    // Guards names, so a listener may run on another thread than the one calling take().
    std::mutex mutex;
    std::vector<std::string> names;

    void add(const fs::path& file)
    {
        const std::lock_guard guard(mutex);
        names.push_back(file.filename().string());
    }
    // Empties the list while returning it, so each comparison sees only what was heard since the
    // last call.
    std::vector<std::string> take()
    {
        const std::lock_guard guard(mutex);
        return std::exchange(names, {});
    }
};

TEST(FileWatch, HearsEachKindOfChangeOnceAndNothingElse)
{
    test::TempHome home;
    const fs::path watched = home.path() / "creators.json";
    const fs::path other = home.path() / "recordings.json";
    test::write_file(watched, "[]");
    // The second file does not exist yet; its first appearance, in the last step, must count as a
    // change.
    FileWatch watch({watched, other}, 1h);  // looked at by hand here
    Heard heard;
    watch.add_listener([&](const fs::path& file) { heard.add(file); });

    const std::vector<std::pair<const char*, std::function<void()>>> steps{
        {"nothing", [] {}},
        // The same bytes in a new file, as every save of the stores makes it.
        {"replaced by a rename", [&] { ASSERT_TRUE(atomic_file::write(watched, "[]")); }},
        {"written in place, longer", [&] { test::write_file(watched, "[1]"); }},
        {"removed", [&] { fs::remove(watched); }},
        {"made again, and the other file too",
         [&] {
             test::write_file(watched, "[]");
             test::write_file(other, "[]");
         }},
    };
    // One list per step, in the same order as the steps. The comparison is exact, so a name heard
    // twice or in another order fails.
    const std::vector<std::vector<std::string>> expected{
        {}, {"creators.json"}, {"creators.json"}, {"creators.json"}, {"creators.json", "recordings.json"}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].second();
        watch.check_now();
        EXPECT_EQ(heard.take(), expected[i]) << steps[i].first;
        // Nothing changed since the look above, so a change must not be reported again.
        watch.check_now();
        EXPECT_EQ(heard.take(), std::vector<std::string>{}) << steps[i].first << ", looked at again";
    }
}

TEST(FileWatch, ItsThreadReportsAChangeAndNothingAfterStop)
{
    test::TempHome home;
    const fs::path watched = home.path() / "creators.json";
    test::write_file(watched, "[]");
    FileWatch watch({watched}, 20ms);
    std::atomic<int> calls{0};
    watch.add_listener([&](const fs::path&) { ++calls; });
    watch.start();

    ASSERT_TRUE(atomic_file::write(watched, "[1]"));
    // Ends at the first call, or after 500 sleeps of 10 ms, about 5 s, on a slow machine.
    for (int i = 0; i < 500 && calls == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(calls, 1);

    watch.stop();
    ASSERT_TRUE(atomic_file::write(watched, "[1, 2]"));
    // Ten times the 20 ms interval, so a thread still looking would have had time to report.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace orvella
