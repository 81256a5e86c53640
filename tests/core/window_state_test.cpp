#include <gtest/gtest.h>

#include "core/services/window_state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace orvella::test {
namespace {

TEST(WindowState, ChangesAreKeptBesideEachOther)
{
    TempHome home;
    WindowStateStore store(home.path() / std::string(WINDOW_STATE_FILE));
    EXPECT_EQ(store.load(), Json::object());

    ASSERT_TRUE(store.update({{"creators_sort", "Status"}}).ok());
    ASSERT_TRUE(store.update({{"recordings_sort", "Duration"}, {"creators_sort", "Username Z\u2013A"}}).ok());

    EXPECT_EQ(store.load(), (Json{{"creators_sort", "Username Z\u2013A"}, {"recordings_sort", "Duration"}}));
    // A second store over the same file (the next run) sees the same.
    EXPECT_EQ(WindowStateStore(store.path()).load()["recordings_sort"], "Duration");
}

TEST(WindowState, ADamagedFileIsSetAsideAndStartsAfresh)
{
    TempHome home;
    LogCapture logs;
    const auto path = home.path() / std::string(WINDOW_STATE_FILE);
    write_file(path, "{\"creators_sort\": ");
    WindowStateStore store(path);

    EXPECT_EQ(store.load(), Json::object());
    ASSERT_TRUE(store.update({{"tray_hint_shown", true}}).ok());
    EXPECT_EQ(store.load(), (Json{{"tray_hint_shown", true}}));

    write_file(path, "[1, 2]");  // valid JSON of the wrong kind
    EXPECT_EQ(store.load(), Json::object());
    EXPECT_FALSE(store.update(Json::array()).ok());
}

}  // namespace
}  // namespace orvella::test
