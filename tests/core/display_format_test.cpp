#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/display_format.hpp"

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

TEST(FormatSize, MatchesTheWorkedExamples)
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
