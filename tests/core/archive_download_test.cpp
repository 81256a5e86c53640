/*
 * Runs download_with_progress against a local DownloadHost and checks the returned bytes, the
 * progress reports and the errors. A ProgressReporter wraps a lambda that collects each fraction
 * and message, and expect_reports compares that list with the expected one. The parameterised
 * cases fix the arithmetic of the reports; the other tests cover redirects, failures and the
 * reporter's own handling of odd fractions and throwing receivers.
 */
#include <gtest/gtest.h>

#include "core/services/archive_download.hpp"
#include "support/download_host.hpp"
#include "support/local_server.hpp"

namespace orvella {
namespace {

using Report = std::pair<double, std::string>;
constexpr std::size_t KIB = 1024;

void expect_reports(const std::vector<Report>& actual, const std::vector<Report>& expected)
{
    // Stops this helper when the counts differ, so the loop cannot index past the end of the
    // shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << "report " << i;
        EXPECT_EQ(actual[i].second, expected[i].second) << "report " << i;
    }
}

std::string mb(int whole)
{
    return "Fetching\u2026 " + std::to_string(whole) + " MB";
}

// One body size and the reports it must cause. With a known length the fraction is 0.2 + 0.4 *
// received / size; without one it stays at the middle of the span, 0.4.
struct BlockCase {
    const char* name;
    std::size_t size;
    bool with_length;
    std::vector<Report> expected;  // over the span 0.2 .. 0.6
};

// GoogleTest finds this overload by its name and prints the case's name instead of a dump of its
// bytes.
void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloadBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(DownloadBlocks, ReportOncePerBlock)
{
    const auto& c = GetParam();
    test::DownloadHost host;
    std::string body(c.size, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        // The cast keeps the low eight bits, so a body of 256 bytes or more holds every byte
        // value, zero included.
        body[i] = static_cast<char>(i * 7);
    }
    host.serve("/file.zip", body, c.with_length);
    std::vector<Report> reports;
    const ProgressReporter report([&](double f, const std::string& m) { reports.emplace_back(f, m); });

    auto got = download_with_progress(host.url("/file.zip"), "Fetching", 0.2, 0.6, report);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got.value(), body);
    expect_reports(reports, c.expected);
}

// A block is 262144 bytes. 1024 KiB + 1 is 1048577 bytes, so four full blocks are followed by one
// of a single byte, which makes five reports. Megabytes are rounded down: 786432 bytes still read
// as 0 MB, 1048576 as 1 MB. An empty body causes no report.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DownloadBlocks,
    ::testing::Values(
        BlockCase{"OneByte", 1, true, {{0.6, mb(0)}}},
        BlockCase{"ThreeBlocks", 768 * KIB, true, {{0.2 + 0.4 / 3, mb(0)}, {0.2 + 0.8 / 3, mb(0)}, {0.6, mb(0)}}},
        BlockCase{"FourBlocksPlusOne",
                  1024 * KIB + 1,
                  true,
                  {{0.2 + 0.4 * 262144 / 1048577, mb(0)},
                   {0.2 + 0.4 * 524288 / 1048577, mb(0)},
                   {0.2 + 0.4 * 786432 / 1048577, mb(0)},
                   {0.2 + 0.4 * 1048576 / 1048577, mb(1)},
                   {0.6, mb(1)}}},
        BlockCase{
            "FourBlocksWithoutLength", 1024 * KIB, false, {{0.4, mb(0)}, {0.4, mb(0)}, {0.4, mb(0)}, {0.4, mb(1)}}},
        BlockCase{"PartialBlockWithoutLength", 100 * KIB, false, {{0.4, mb(0)}}}, BlockCase{"EmptyBody", 0, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Download, SendsItsUserAgentAndFollowsRedirects)
{
    test::DownloadHost host;
    host.serve("/real.zip", "PK-bytes");
    host.redirect("/latest.zip", "/real.zip");
    auto got = download_with_progress(host.url("/latest.zip"), "x", 0, 1, ProgressReporter({}));
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got.value(), "PK-bytes");
    const auto seen = host.requests();
    // The redirect and its target are two requests; the count is checked before either is indexed.
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].header("user-agent"), "Orvella/1.0");
    EXPECT_EQ(seen[1].path, "/real.zip");
}

TEST(Download, FailuresAreErrorsWithoutReports)
{
    test::DownloadHost host;
    host.fail("/gone.zip", 404);
    host.fail("/broken.zip", 500);
    host.serve("/big.zip", std::string(300 * KIB, 'x'));
    DownloadLimits small;
    // The body of 300 KiB is over this limit, and so is its first block of 256 KiB alone, so no
    // report may come before the refusal.
    small.max_bytes = 200 * KIB;
    struct Case {
        std::string url;
        DownloadLimits limits;
        const char* error_start;
    };
    // The text of a connection failure is not fixed here: an empty start matches every message,
    // and the separate check for a non-empty message still applies.
    const Case cases[] = {
        {host.url("/gone.zip"), {}, "HTTP 404"},
        {host.url("/broken.zip"), {}, "HTTP 500"},
        {host.url("/big.zip"), small, "download larger than"},
        {test::unreachable_url() + "/x.zip", {}, ""},
    };
    for (const auto& c : cases) {
        std::vector<Report> reports;
        const ProgressReporter report([&](double f, const std::string& m) { reports.emplace_back(f, m); });
        auto got = download_with_progress(c.url, "x", 0, 1, report, c.limits);
        ASSERT_FALSE(got.ok()) << c.url;
        EXPECT_TRUE(got.error().message.starts_with(c.error_start)) << got.error().message;
        EXPECT_FALSE(got.error().message.empty());
        EXPECT_TRUE(reports.empty()) << c.url;
    }
}

TEST(ProgressReporterContract, ClampsAndSwallowsFailures)
{
    std::vector<double> seen;
    // The receiver notes the fraction before it throws, so the list shows both the clamping (-0.5
    // becomes 0, 1.7 becomes 1) and that a throwing receiver is still called the next time.
    const ProgressReporter report([&](double f, const std::string&) {
        seen.push_back(f);
        throw std::runtime_error("receiver gone");
    });
    EXPECT_NO_THROW(report(-0.5, "a"));
    EXPECT_NO_THROW(report(1.7, "b"));
    EXPECT_NO_THROW(report(0.3, "c"));
    EXPECT_EQ(seen, (std::vector<double>{0.0, 1.0, 0.3}));
    EXPECT_NO_THROW(ProgressReporter({})(0.5, "nobody listens"));
}

}  // namespace
}  // namespace orvella
