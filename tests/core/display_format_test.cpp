#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "core/base/display_format.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

const char* const DASH = "\u2014";

struct FormatCase {
    std::optional<double> input;
    const char* expected;
};

TEST(FormatDuration, MatchesTheWorkedExamples)
{
    const FormatCase cases[] = {
        {std::nullopt, DASH}, {0, "0m 00s"},        {5, "0m 05s"},        {59.9, "0m 59s"}, {61, "1m 01s"},
        {3599, "59m 59s"},    {3599.99, "59m 59s"}, {3600, "1h 00m"},     {3661, "1h 01m"}, {7322, "2h 02m"},
        {86400, "24h 00m"},   {90061, "25h 01m"},   {360000, "100h 00m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_duration(c.input), c.expected) << (c.input ? *c.input : -1.0);
    }
}

// LC_NUMERIC switched to German (decimal comma), as Qt does for a user whose
// desktop is German. The locale is built into a folder of its own, so the
// machine needs none installed; `active` is false when it cannot be built.
class GermanNumbers {
public:
    GermanNumbers()
    {
        const auto dir = home_.path() / "locales";
        std::filesystem::create_directories(dir);
        const std::string build =
            "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(build.c_str()) != 0) {
            return;
        }
        const char* old = std::getenv("LOCPATH");
        old_locpath_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("LOCPATH", dir.c_str(), 1);
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~GermanNumbers()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (old_locpath_) {
            setenv("LOCPATH", old_locpath_->c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    }
    GermanNumbers(const GermanNumbers&) = delete;
    GermanNumbers& operator=(const GermanNumbers&) = delete;

    [[nodiscard]] bool active() const { return active_; }

private:
    test::TempHome home_;
    std::optional<std::string> old_locpath_;
    bool active_ = false;
};

void expect_worked_size_examples()
{
    const FormatCase cases[] = {
        {std::nullopt, DASH},
        {0, "0 B"},
        {1023, "1023 B"},
        {1023.9, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25: the tie goes to the even digit
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},  // the unit is chosen before rounding
        {1048576, "1.0 MB"},
        {734003200, "700.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5497558138880, "5120.0 GB"},  // no unit after GB
        {1099511627776.0 * 1024, "1048576.0 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_size(c.input), c.expected) << (c.input ? *c.input : -1.0);
    }
}

TEST(FormatSize, MatchesTheWorkedExamples)
{
    expect_worked_size_examples();
}

TEST(FormatSize, KeepsTheDecimalPointWhateverTheUsersLocale)
{
    const GermanNumbers german;
    if (!german.active()) {
        GTEST_SKIP() << "no German locale could be built here (localedef)";
    }
    char comma[8];
    std::snprintf(comma, sizeof comma, "%.1f", 1.5);
    ASSERT_STREQ(comma, "1,5") << "the locale is in force";
    expect_worked_size_examples();
}

TEST(DisplayFormat, NonsenseInputShowsADash)
{
    const double nonsense[] = {-1.0, -0.5, std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
    for (double value : nonsense) {
        EXPECT_EQ(format_duration(value), DASH) << value;
        EXPECT_EQ(format_size(value), DASH) << value;
    }
    // Too large for any clock, but it must not overflow the conversion.
    EXPECT_EQ(format_duration(1e300), DASH);
    EXPECT_EQ(format_size(1e300).substr(format_size(1e300).size() - 3), " GB");
}

}  // namespace
}  // namespace orvella
