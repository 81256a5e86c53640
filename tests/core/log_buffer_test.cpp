/*
 * Exercises the log sink that keeps recent records as text, raises a version number on each change
 * and calls registered listeners. Most tests log through a private logger whose single sink is the
 * handler, then compare the stored text, the version and the listener calls. The format tests skip
 * the logger and hand the handler a record with a fixed time. The last tests cover re-entry from a
 * listener and logging from many threads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

#include "core/services/log_buffer.hpp"
#include "support/log_text.hpp"

namespace orvella {
namespace {

using test::lines_of;
using ::testing::ElementsAre;

// The handler behind a logger of its own, as the root would feed it.
struct Fixture {
    // The default capacity is the handler's own limit; a test about eviction can pass a small one
    // instead.
    explicit Fixture(std::size_t capacity = GuiLogHandler::MAX_LINES)
        : handler(std::make_shared<GuiLogHandler>(capacity)), logger(std::make_shared<spdlog::logger>("test", handler))
    {
        logger->set_level(spdlog::level::info);
    }
    // Members are initialised in the order they are declared, so handler must stay above logger,
    // whose constructor receives it as its sink.
    std::shared_ptr<GuiLogHandler> handler;
    std::shared_ptr<spdlog::logger> logger;
};

// The message part of a stored line: what follows "<time> - <LEVEL> - ".
std::string message_of(const std::string& line)
{
    // Searching again from first + 3 skips the separator after the time, and the rest is kept
    // whole: "<time> - INFO - a - b" gives "a - b". With no separator, npos + 3 wraps to 2, the
    // second search also fails and the result is empty.
    const auto first = line.find(" - ");
    const auto second = line.find(" - ", first + 3);
    return second == std::string::npos ? std::string() : line.substr(second + 3);
}

TEST(GuiLogHandler, StartsEmpty)
{
    GuiLogHandler handler;
    EXPECT_EQ(handler.get_version(), 0U);
    EXPECT_EQ(handler.get_text(), "");
}

struct LineCase {
    // Becomes part of the test's name, so it must be unique in the suite and made of letters and
    // digits.
    const char* name;
    spdlog::level::level_enum level;
    int year, month, day, hour, minute, second, millis;
    const char* message;
    const char* expected;
};

// googletest finds this overload by argument-dependent lookup when it describes a parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.expected;
}

class LineFormat : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineFormat, RendersLocalTimeLevelAndMessage)
{
    const auto& c = GetParam();
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 2025-03 is stored as 125 and 2.
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    // A negative value lets mktime work out whether daylight saving time applies on that date. A
    // fixed 0 could shift the rendered hour in summer.
    local.tm_isdst = -1;
    spdlog::details::log_msg record(spdlog::source_loc{}, "monitor", c.level, c.message);
    // mktime has whole seconds, so the milliseconds are added afterwards; 42 must come out padded
    // as ",042".
    record.time = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(c.millis);

    GuiLogHandler handler;
    handler.emit(record);

    EXPECT_EQ(handler.get_text(), c.expected);
    EXPECT_EQ(handler.get_version(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Levels, LineFormat,
                         ::testing::Values(LineCase{"Info", spdlog::level::info, 2025, 3, 7, 14, 5, 9, 42,
                                                    "Monitor service started",
                                                    "2025-03-07 14:05:09,042 - INFO - Monitor service started"},
                                           LineCase{"Warning", spdlog::level::warn, 2024, 1, 2, 3, 4, 5, 7, "w",
                                                    "2024-01-02 03:04:05,007 - WARNING - w"},
                                           LineCase{"Error", spdlog::level::err, 2024, 12, 31, 23, 59, 59, 999, "e",
                                                    "2024-12-31 23:59:59,999 - ERROR - e"},
                                           LineCase{"Critical", spdlog::level::critical, 2025, 6, 1, 0, 0, 0, 0, "c",
                                                    "2025-06-01 00:00:00,000 - CRITICAL - c"},
                                           // The handler has no threshold of its own; the root drops DEBUG before it.
                                           LineCase{"Debug", spdlog::level::debug, 2025, 6, 1, 12, 0, 0, 100, "d",
                                                    "2025-06-01 12:00:00,100 - DEBUG - d"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuiLogHandler, MessagesWithoutArgumentsAreStoredVerbatim)
{
    Fixture f;
    // These texts hold sequences that a brace or percent formatter would act on. The empty one
    // must still produce a line, made of the time and level prefix alone.
    const std::vector<std::string> messages = {
        "GET http://host/a%20b?x=%s&y=%d",
        "braces {} and {0} and {:>5}",
        "%(asctime)s 100%",
        "",
    };
    for (const auto& message : messages) {
        f.logger->info(message);
    }
    f.logger->warn("literal {} with %s");

    std::vector<std::string> stored;
    for (const auto& line : lines_of(f.handler->get_text())) {
        stored.push_back(message_of(line));
    }
    EXPECT_THAT(stored, ElementsAre(messages[0], messages[1], messages[2], messages[3], "literal {} with %s"));
}

TEST(GuiLogHandler, ArgumentsAreSubstituted)
{
    Fixture f;
    // The percent sign arrives inside an argument, so it must come through substitution unchanged.
    f.logger->info("Recording {} started in {}", "alice", "/tmp/x 100%");
    EXPECT_EQ(message_of(f.handler->get_text()), "Recording alice started in /tmp/x 100%");
}

TEST(GuiLogHandler, RecordThatCannotBeFormattedIsDropped)
{
    Fixture f;
    f.logger->info("before");
    // Two placeholders, one argument: reported on standard error, never stored.
    f.logger->info(fmt::runtime("{} and {}"), 1);
    f.logger->info("after");

    EXPECT_EQ(f.handler->get_version(), 2U);
    EXPECT_EQ(lines_of(f.handler->get_text()).size(), 2U);
}

TEST(GuiLogHandler, KeepsTheMostRecentLinesAndCountsEveryOne)
{
    Fixture f;
    // One record more than the default capacity holds: record 1 is pushed out and record 2 becomes
    // the oldest, while the version still counts all 5001.
    for (int i = 1; i <= 5001; ++i) {
        f.logger->info("record {}", i);
    }
    const auto lines = lines_of(f.handler->get_text());
    ASSERT_EQ(lines.size(), 5000U);
    EXPECT_EQ(message_of(lines.front()), "record 2");
    EXPECT_EQ(message_of(lines.back()), "record 5001");
    EXPECT_EQ(f.handler->get_version(), 5001U);
}

TEST(GuiLogHandler, AMultiLineRecordIsOneEntry)
{
    // The capacity of 2 counts entries. "first" and "two\nlines" fill it with three lines; "third"
    // then pushes out "first" and leaves three lines again.
    Fixture f(2);
    f.logger->info("first");
    f.logger->info("two\nlines");
    EXPECT_EQ(lines_of(f.handler->get_text()).size(), 3U);
    // The next record pushes out one entry, not one line.
    f.logger->info("third");
    const auto lines = lines_of(f.handler->get_text());
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(message_of(lines[0]), "two");
    // A continuation line has no time or level in front, so it is compared whole; message_of would
    // return an empty string for it.
    EXPECT_EQ(lines[1], "lines");
    EXPECT_EQ(message_of(lines[2]), "third");
    EXPECT_FALSE(f.handler->get_text().ends_with("\n"));
}

TEST(GuiLogHandler, ClearEmptiesAndRaisesTheVersionEvenWhenEmpty)
{
    Fixture f;
    int calls = 0;
    // The key is just an address that identifies the listener, here that of the counter it raises.
    f.handler->add_listener(&calls, [&] { ++calls; });

    // Clearing an empty buffer counts as a change, so the version and the call count both go to 1.
    // The line and the second clear then take both to 3.
    f.handler->clear();
    EXPECT_EQ(f.handler->get_version(), 1U);
    EXPECT_EQ(calls, 1);

    f.logger->info("line");
    f.handler->clear();
    EXPECT_EQ(f.handler->get_text(), "");
    EXPECT_EQ(f.handler->get_version(), 3U);
    EXPECT_EQ(calls, 3);
}

TEST(GuiLogHandler, ListenersAreKeyedCalledInOrderAndRemovable)
{
    Fixture f;
    std::vector<std::string> calls;
    int a = 0;
    int b = 0;
    int never = 0;
    f.handler->add_listener(&a, [&] { calls.emplace_back("a"); });
    f.handler->add_listener(&b, [&] { calls.emplace_back("b"); });
    // This key is already registered, so the first callback stays in force and the new one is
    // never called.
    f.handler->add_listener(&a, [&] { calls.emplace_back("a again"); });
    // Removing a key that was not registered must leave the other listeners in place.
    f.handler->remove_listener(&never);

    f.logger->info("one");
    EXPECT_THAT(calls, ElementsAre("a", "b"));

    f.handler->remove_listener(&a);
    f.logger->info("two");
    // The list still holds the two calls from the first record; the second record adds just "b".
    EXPECT_THAT(calls, ElementsAre("a", "b", "b"));
}

TEST(GuiLogHandler, AThrowingListenerCostsNeitherTheLineNorTheOthers)
{
    Fixture f;
    int thrower = 0;
    int later = 0;
    int later_calls = 0;
    // Registered first and so called first: the exception has to be caught inside the handler for
    // the later listener to run.
    f.handler->add_listener(&thrower, [] { throw std::runtime_error("listener failed"); });
    f.handler->add_listener(&later, [&] { ++later_calls; });

    f.logger->info("kept");

    EXPECT_EQ(message_of(f.handler->get_text()), "kept");
    EXPECT_EQ(later_calls, 1);
}

TEST(GuiLogHandler, AListenerMayReadAndLogWithoutDeadlock)
{
    Fixture f;
    int key = 0;
    int calls = 0;
    std::vector<std::uint64_t> seen;
    // The callback re-enters the handler on the thread that is notifying it. Holding a
    // non-recursive lock during the call would hang here, and notifying again for the inner line
    // would recurse without end.
    f.handler->add_listener(&key, [&] {
        ++calls;
        seen.push_back(f.handler->get_version());
        (void)f.handler->get_text();
        f.logger->info("logged by the listener");
    });

    f.logger->info("outer");

    // The listener's own line is stored without calling it once more.
    EXPECT_EQ(calls, 1);
    // The listener sees version 1, so the record is stored and counted before the listeners are
    // called.
    EXPECT_THAT(seen, ElementsAre(1U));
    const auto lines = lines_of(f.handler->get_text());
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(message_of(lines[1]), "logged by the listener");
    EXPECT_EQ(f.handler->get_version(), 2U);

    // Clearing from inside a listener is safe too.
    f.handler->remove_listener(&key);
    f.handler->add_listener(&key, [&] { f.handler->clear(); });
    f.logger->info("cleared at once");
    // Listeners run before info returns, so the line is already gone when the text is read.
    EXPECT_EQ(f.handler->get_text(), "");
}

TEST(GuiLogHandler, ManyThreadsLoggingAtOnceLoseNothing)
{
    constexpr int threads = 8;
    // 8 threads with 500 records each make 4000, below the 5000 lines the default capacity keeps.
    // Going over that limit would evict lines and break the totals below.
    constexpr int per_thread = 500;
    Fixture f;
    // Listeners run on the thread that logs, so this counter is raised from several threads at
    // once.
    std::atomic<int> notified{0};
    int key = 0;
    f.handler->add_listener(&key, [&] {
        ++notified;
        (void)f.handler->get_version();
    });

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&f, t] {
            for (int i = 0; i < per_thread; ++i) {
                f.logger->info("t{} n{}", t, i);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }

    EXPECT_EQ(f.handler->get_version(), static_cast<std::uint64_t>(threads * per_thread));
    // Every record must notify, so muting a listener's own lines must not mute records that other
    // threads log meanwhile.
    EXPECT_EQ(notified.load(), threads * per_thread);
    // Each thread's lines are stored whole and in the order it logged them.
    std::vector<int> next(threads, 0);
    int total = 0;
    for (const auto& line : lines_of(f.handler->get_text())) {
        int t = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(message_of(line).c_str(), "t%d n%d", &t, &n), 2) << line;
        // The range of t is asserted before it is used as an index into next.
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        EXPECT_EQ(n, next[t]) << "thread " << t;
        // Set from n instead of being counted up, so one missing line is reported once and not
        // again for each line after it.
        next[t] = n + 1;
        ++total;
    }
    EXPECT_EQ(total, threads * per_thread);
}

}  // namespace
}  // namespace orvella
