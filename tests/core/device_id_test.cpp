/*
 * Checks how a device identifier is derived, cached and recomputed. DeviceIdentity is given
 * replaceable sources for a primary id, a host name and a hardware node; it joins them with "|",
 * hashes the text to 64 hex digits and keeps the result in a cache file. The fixture counts
 * lookups, so a test can tell a cached answer, with none, from a computed one, with three. Other
 * tests take the suppliers of those facts one by one: machine id files, ioreg output, the
 * registry, the command runner and the choice of network interface. The last test runs the default
 * sources.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/services/device_id.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace orvella::device_id {
namespace {

namespace fs = std::filesystem;

// The node enters the hashed text in decimal, which is why the expected strings below end in
// 1250999896491.
constexpr std::uint64_t NODE = 0x0123456789abULL;  // 1250999896491

// regex_match must cover the whole text, so 63 digits, an upper-case letter or a trailing newline
// all fail.
bool is_hex64(const std::string& text)
{
    return std::regex_match(text, std::regex("[0-9a-f]{64}"));
}

TEST(DeviceIdHash, IsSha256OfThePrefixedRawText)
{
    // Reference values from sha256sum.
    EXPECT_EQ(hash_machine_text("abc"), "b4cf3b2cf4dcaaaecaf09ee4ca82c3b60b24eac7ef31fdf12dffd81aff7c50c1");
    // Empty text is hashed like any other. Plain SHA-256 of nothing starts with e3b0c442, so the
    // different value here shows that the prefix takes part.
    EXPECT_EQ(hash_machine_text(""), "f07e89524e7d4400495a466e33b85480f6e9b0836feaa253ffd2bbd1e4cd7927");
    EXPECT_EQ(hash_machine_text("abc"), hash_machine_text("abc"));
}

TEST(DeviceIdHash, RawTextJoinsTheNonEmptyParts)
{
    struct Case {
        const char* primary;
        const char* host;
        const char* node;
        const char* raw;
    };
    // An empty part disappears together with its separator: "", "h", "1" gives "h|1" and not
    // "|h|1".
    const Case cases[] = {
        {"m", "h", "1", "m|h|1"}, {"", "h", "1", "h|1"}, {"m", "", "1", "m|1"},
        {"m", "h", "", "m|h"},    {"", "", "", ""},      {"", "", "7", "7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raw_machine_text(c.primary, c.host, c.node), c.raw);
    }
}

// Sources over a temporary folder that count how often each fact is read.
class DeviceIdFixture : public ::testing::Test {
protected:
    // The functions capture the fixture and read primary_ when they are called, so a test can
    // change that fact after building the sources. Passing nullopt plays a machine without a
    // hardware address.
    DeviceIdSources sources(std::optional<std::uint64_t> node = NODE)
    {
        DeviceIdSources s;
        s.cache_file = cache_;
        s.primary_id = [this]() -> Result<std::string> {
            ++lookups_;
            return primary_;
        };
        s.host_name = [this] {
            ++lookups_;
            return std::string("desk-01");
        };
        // node is copied into the function because the parameter is gone once sources() returns.
        s.hardware_node = [this, node] {
            ++lookups_;
            return node;
        };
        return s;
    }

    // Must stay declared before cache_, whose initialiser uses its path.
    test::TempHome home_;
    fs::path cache_ = home_.path() / "data" / "device_id.cache";
    std::string primary_ = "machine-1";
    // Counts reads of all three facts together; tests set it back to 0 to watch a later call
    // alone.
    int lookups_ = 0;
};

TEST_F(DeviceIdFixture, ComputesCachesAndThenReadsTheCache)
{
    const std::string expected = hash_machine_text("machine-1|desk-01|1250999896491");
    EXPECT_EQ(DeviceIdentity(sources()).get(), expected);
    EXPECT_EQ(lookups_, 3);
    EXPECT_EQ(test::read_file(cache_), expected);  // no newline
    // No temporary neighbour of the cache file may be left behind.
    EXPECT_FALSE(fs::exists(cache_.string() + ".tmp"));

    lookups_ = 0;
    // A recomputation would now give another hash, so the same answer below can only come from the
    // file; the new DeviceIdentity object remembers nothing.
    primary_ = "another-machine";
    EXPECT_EQ(DeviceIdentity(sources()).get(), expected);
    EXPECT_EQ(lookups_, 0);
}

TEST_F(DeviceIdFixture, IsRememberedForTheLifeOfTheObject)
{
    DeviceIdentity identity(sources());
    const auto first = identity.get();
    fs::remove(cache_);
    primary_ = "changed";
    // With the file gone and the fact changed, only the object's own memory can still give the
    // first value. The count stays at the 3 lookups of the first call, and the cache is not
    // written again.
    EXPECT_EQ(identity.get(), first);
    EXPECT_FALSE(fs::exists(cache_));
    EXPECT_EQ(lookups_, 3);
}

TEST_F(DeviceIdFixture, DeletedCacheGivesTheSameIdentifierAgain)
{
    const auto first = DeviceIdentity(sources()).get();
    fs::remove(cache_);
    // A new object has to compute again here, and the unchanged facts lead to the same hash.
    EXPECT_EQ(DeviceIdentity(sources()).get(), first);
    EXPECT_EQ(test::read_file(cache_), first);
}

struct CacheCase {
    const char* name;
    std::string content;
    std::optional<std::string> kept;  // the identifier read from the file; absent: recomputed
};

void PrintTo(const CacheCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter to a fixture that already derives from Test; TestWithParam
// would bring in a second Test base.
class CacheContent : public DeviceIdFixture, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CacheContent, IsUsedOnlyWhenItIsUsableText)
{
    const auto& c = GetParam();
    test::write_file(cache_, c.content);
    const auto id = DeviceIdentity(sources()).get();
    if (c.kept) {
        EXPECT_EQ(id, *c.kept);
        // No lookups at all: a usable cache answers without touching the machine's facts.
        EXPECT_EQ(lookups_, 0);
        EXPECT_EQ(test::read_file(cache_), c.content);  // left untouched
    } else {
        EXPECT_EQ(id, hash_machine_text("machine-1|desk-01|1250999896491"));
        // Rejected content is replaced by the computed identifier, so the next start finds a
        // usable file.
        EXPECT_EQ(test::read_file(cache_), id);
    }
}

// Repeats whole units, not bytes: 15 times the two-byte "\xc3\xa9" is 30 bytes but 15 characters.
// Zero times gives empty text.
std::string repeat(const std::string& unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

// The cases mark the limits of usable text. White space at the ends is dropped first, then at
// least 16 characters must remain, counted as characters: 16 two-byte letters pass, while 15 of
// them fail despite their 30 bytes. Text that is not valid UTF-8 is refused even when long enough,
// and so is a file of 5000 characters, while 300 still pass. The content need not look like a
// hash.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CacheContent,
    ::testing::Values(CacheCase{"TwentyCharsWithNewline", "abcdefghij0123456789\n", "abcdefghij0123456789"},
                      CacheCase{"ExactlySixteen", "  0123456789abcdef \t", "0123456789abcdef"},
                      CacheCase{"TenChars", "0123456789", std::nullopt},
                      CacheCase{"FifteenAfterTrim", "   0123456789abcde   \n", std::nullopt},
                      CacheCase{"Empty", "", std::nullopt},
                      CacheCase{"SixteenNonAsciiChars", repeat("\xc3\xa9", 16), repeat("\xc3\xa9", 16)},
                      CacheCase{"FifteenNonAsciiCharsOf30Bytes", repeat("\xc3\xa9", 15), std::nullopt},
                      CacheCase{"NotUtf8", "\xff\xfe" + repeat("a", 20), std::nullopt},
                      CacheCase{"Utf16Surrogate", "\xed\xa0\x80" + repeat("a", 20), std::nullopt},
                      CacheCase{"TruncatedSequence", repeat("a", 20) + "\xe2\x82", std::nullopt},
                      CacheCase{"LongButPlausible", repeat("x", 300), repeat("x", 300)},
                      CacheCase{"Oversized", repeat("x", 5000), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceIdFixture, UnreadableCacheIsRecomputedAndAFailedWriteIgnored)
{
    // A folder at this path makes both the read and the later write fail; the identifier must be
    // returned all the same.
    fs::create_directories(cache_);  // a folder where the file should be
    const auto id = DeviceIdentity(sources()).get();
    EXPECT_EQ(id, hash_machine_text("machine-1|desk-01|1250999896491"));
    EXPECT_TRUE(fs::is_directory(cache_));
    EXPECT_FALSE(fs::exists(cache_.string() + ".tmp"));
}

TEST_F(DeviceIdFixture, WorksWithoutACacheFile)
{
    auto s = sources();
    // With no path there is nothing to read or write, and the result equals that of a cached run.
    s.cache_file.reset();
    EXPECT_EQ(DeviceIdentity(s).get(), hash_machine_text("machine-1|desk-01|1250999896491"));
}

TEST_F(DeviceIdFixture, FailedPrimaryLookupLogsOneWarningAndContinues)
{
    // A lookup can fail by returning an error or by throwing; both must give the same warning and
    // the same identifier.
    const std::function<Result<std::string>()> failures[] = {
        [] { return Result<std::string>(Error{"ioreg: No such file or directory"}); },
        []() -> Result<std::string> { throw std::runtime_error("ioreg: No such file or directory"); },
    };
    for (const auto& failure : failures) {
        // The previous pass has written the cache; left in place, it would answer and the failing
        // lookup would not run.
        fs::remove(cache_);
        test::LogCapture logs;
        auto s = sources();
        s.primary_id = failure;
        // The failed primary id drops out of the text like an empty one, leaving host name and
        // node.
        EXPECT_EQ(DeviceIdentity(s).get(), hash_machine_text("desk-01|1250999896491"));
        EXPECT_EQ(logs.messages("WARNING"),
                  std::vector<std::string>{"Primary machine id lookup failed: ioreg: No such file or directory"});
    }
}

TEST_F(DeviceIdFixture, RandomNodeStandsInWithoutAHardwareAddress)
{
    const std::uint64_t node = random_node();
    // Bit 40 is the lowest bit of the first of the six address bytes, the multicast bit. A network
    // card's own address does not have it set, so a random node cannot be mistaken for one.
    EXPECT_NE(node & (std::uint64_t{1} << 40), 0U);
    EXPECT_LT(node, std::uint64_t{1} << 48);
    // The number stays fixed within the process, which lets the test work out the expected hash
    // below.
    EXPECT_EQ(random_node(), node);
    EXPECT_EQ(DeviceIdentity(sources(std::nullopt)).get(),
              hash_machine_text("machine-1|desk-01|" + std::to_string(node)));
}

struct MachineIdCase {
    const char* name;
    std::optional<std::string> first;  // absent: the file does not exist
    std::optional<std::string> second;
    const char* expected;
};

TEST(LinuxMachineId, TakesTheFirstFileThatExists)
{
    // The first file that exists decides, even when it is empty or blank: "" followed by
    // "feedface" gives "". Only a missing file passes the turn on. White space around the id is
    // dropped, and finding neither file is an empty success, not an error.
    const MachineIdCase cases[] = {
        {"FirstEmptySecondFilled", "", "feedface\n", ""},
        {"FirstWhitespaceOnly", " \n", "feedface", ""},
        {"FirstMissing", std::nullopt, "  feedface \n", "feedface"},
        {"BothFilled", "abc123\n", "feedface", "abc123"},
        {"NeitherExists", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that files of an earlier one cannot count as existing.
        test::TempHome home;
        const fs::path first = home.path() / "etc-machine-id";
        const fs::path second = home.path() / "dbus-machine-id";
        if (c.first) {
            test::write_file(first, *c.first);
        }
        if (c.second) {
            test::write_file(second, *c.second);
        }
        auto id = machine_id_from_files({first, second});
        ASSERT_TRUE(id.ok()) << c.name;
        EXPECT_EQ(id.value(), c.expected) << c.name;
    }
}

TEST(LinuxMachineId, UnreadableFirstFileMovesOnToTheSecond)
{
    test::TempHome home;
    // A folder exists under the name but cannot be read as a file. Unlike an empty file, that does
    // not end the search.
    fs::create_directories(home.path() / "etc-machine-id");
    test::write_file(home.path() / "dbus-machine-id", "feedface");
    EXPECT_EQ(machine_id_from_files({home.path() / "etc-machine-id", home.path() / "dbus-machine-id"}).value(),
              "feedface");
}

TEST_F(DeviceIdFixture, EmptyLinuxMachineIdLeavesHostAndNode)
{
    test::write_file(home_.path() / "m1", "");
    test::write_file(home_.path() / "m2", "feedface");
    PrimaryIdPlaces places;
    places.machine_id_files = {home_.path() / "m1", home_.path() / "m2"};
    // Runs the real Linux lookup inside DeviceIdentity: the empty first file yields an empty
    // primary id, the second file is not consulted, and the text starts with the host name.
    auto s = sources();
    s.primary_id = primary_id_lookup(config::Os::Linux, places);
    EXPECT_EQ(DeviceIdentity(s).get(), hash_machine_text("desk-01|1250999896491"));
}

// Has the shape of ioreg output, with another quoted property ahead of the wanted one, so the
// parser has to go by the key and not take the first value.
constexpr const char* IOREG_SAMPLE =
    R"(+-o J316sAP  <class IOPlatformExpertDevice, id 0x100000111, registered, matched, active, busy 0 (31 ms), retain 40>
  {
    "IOPolledInterface" = "AppleARMWatchdogTimerHibernateHandler is not serializable"
    "IOPlatformSerialNumber" = "C02XK1ZZJGH5"
    "IOPlatformUUID" = "5A1C7E2B-93D4-4F0A-B8E6-0C2D9F3A7B11"
    "model" = <"MacBookPro18,2">
  }
)";

TEST(IoregParser, FindsTheFirstWellFormedPlatformUuid)
{
    // White space around the equals sign, line breaks included, is optional. An entry with an
    // empty value or with another sign is passed over and the search goes on, so "" followed by
    // "SECOND" gives "SECOND". With no complete entry the answer is empty text.
    const std::pair<std::string, std::string> cases[] = {
        {IOREG_SAMPLE, "5A1C7E2B-93D4-4F0A-B8E6-0C2D9F3A7B11"},
        {R"("IOPlatformUUID"="ABC")", "ABC"},
        {"\"IOPlatformUUID\" \t\n=\n  \"X Y\"", "X Y"},
        {R"("IOPlatformUUID" = "" "IOPlatformUUID" = "SECOND")", "SECOND"},
        {R"("IOPlatformUUID" : "A" "IOPlatformUUID" = "B")", "B"},
        {R"("IOPlatformUUID" = "unterminated)", ""},
        {R"("IOPlatformSerialNumber" = "C02")", ""},
        {"", ""},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(parse_ioreg_platform_uuid(output), expected) << output;
    }
}

TEST(PrimaryIdLookup, MacOsRunsIoregWithItsArgumentsAndLimit)
{
    std::vector<std::string> seen_argv;
    std::chrono::milliseconds seen_limit{0};
    PrimaryIdPlaces places;
    // Stands in for the runner: it records what it is asked to run and answers with the sample, so
    // no ioreg is needed.
    places.run_command = [&](const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
        seen_argv = argv;
        seen_limit = limit;
        return Result<std::string>(std::string(IOREG_SAMPLE));
    };
    // primary_id_lookup only builds the function; the second pair of brackets performs the lookup.
    const auto id = primary_id_lookup(config::Os::MacOs, places)();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.value(), "5A1C7E2B-93D4-4F0A-B8E6-0C2D9F3A7B11");
    EXPECT_EQ(seen_argv, (std::vector<std::string>{"/usr/sbin/ioreg", "-rd1", "-c", "IOPlatformExpertDevice"}));
    EXPECT_EQ(seen_limit, std::chrono::seconds(5));
}

TEST(PrimaryIdLookup, MacOsRunnerFailureIsALookupFailure)
{
    PrimaryIdPlaces places;
    places.run_command = [](const std::vector<std::string>&, std::chrono::milliseconds) {
        return Result<std::string>(Error{"timed out after 5 s"});
    };
    const auto id = primary_id_lookup(config::Os::MacOs, places)();
    // On macOS the runner's error is passed on unchanged, and DeviceIdentity turns such an error
    // into its warning.
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().message, "timed out after 5 s");
}

TEST(PrimaryIdLookup, WindowsRegistryFailureIsQuietlyEmpty)
{
    PrimaryIdPlaces places;
    places.read_machine_guid = [] { return Result<std::string>(std::string("1b6e8c1e-8f2d-4c55-9d7a-7d3c2b1a0f9e")); };
    EXPECT_EQ(primary_id_lookup(config::Os::Windows, places)().value(), "1b6e8c1e-8f2d-4c55-9d7a-7d3c2b1a0f9e");
    // Unlike on macOS, a failure here becomes a success with empty text, so the lookup hands
    // DeviceIdentity no error to report.
    places.read_machine_guid = [] { return Result<std::string>(Error{"access denied"}); };
    const auto id = primary_id_lookup(config::Os::Windows, places)();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.value(), "");
    // Off Windows the registry is not there at all.
    EXPECT_FALSE(read_windows_machine_guid().ok());
}

TEST(CommandRunner, CapturesOutputAndEndsAtTheLimit)
{
    using std::chrono::milliseconds;
    // The shell prints one line in ioreg's format, so the runner's real output can go straight
    // into the parser.
    const auto printed =
        run_with_time_limit({"/bin/sh", "-c", "printf '\"IOPlatformUUID\" = \"X-1\"'"}, milliseconds(5000));
    ASSERT_TRUE(printed.ok()) << printed.error().message;
    EXPECT_EQ(parse_ioreg_platform_uuid(printed.value()), "X-1");
    // The exit status does not matter.
    EXPECT_EQ(run_with_time_limit({"/bin/sh", "-c", "echo out; exit 3"}, milliseconds(5000)).value(), "out\n");

    // A program that cannot be started is an error, not a success with empty output.
    const auto missing = run_with_time_limit({"/nonexistent/ioreg", "-rd1"}, milliseconds(5000));
    EXPECT_FALSE(missing.ok());
    // A program that never ends is killed when the limit passes; the answer
    // can only come from the limit, since the program sleeps far longer
    // than the test may run.
    const auto slow = run_with_time_limit({"/bin/sleep", "600"}, milliseconds(300));
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().message, "/bin/sleep did not finish within 300 ms");
}

TEST_F(DeviceIdFixture, MacOsWithoutIoregStillGivesAnIdentifier)
{
    test::LogCapture logs;
    PrimaryIdPlaces places;
    // Swaps only the program path and leaves the rest to the real runner, so a genuine start
    // failure travels through the lookup into the warning.
    places.run_command = [](const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
        auto argv_elsewhere = argv;
        argv_elsewhere[0] = "/nonexistent/ioreg";  // a Mac without it
        return run_with_time_limit(argv_elsewhere, limit);
    };
    auto s = sources();
    s.primary_id = primary_id_lookup(config::Os::MacOs, places);
    EXPECT_EQ(DeviceIdentity(s).get(), hash_machine_text("desk-01|1250999896491"));
    const auto warnings = logs.messages("WARNING");
    // Stops the test here when there is no warning, since the next line reads the first element.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(warnings[0].starts_with("Primary machine id lookup failed: ")) << warnings[0];
}

// The address is given as written on the card, first byte first; that byte becomes the highest of
// the 48-bit node.
os_facts::NetworkInterface iface(const char* name, std::array<std::uint8_t, 6> address, bool loopback = false)
{
    return os_facts::NetworkInterface{name, address, loopback};
}

TEST(HardwareNode, PicksOneStableInterface)
{
    // eth1 has the lower address and comes first in the list, yet eth0 is expected: the name
    // decides, not the address or the position.
    const auto universal_b = iface("eth1", {0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x01});
    const auto universal_a = iface("eth0", {0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x02});
    // The 0x02 bit in the first byte marks a locally administered address. docker0 sorts before
    // eth0 but still loses to it, and is taken only when no global address is left.
    const auto local = iface("docker0", {0x02, 0x42, 0xac, 0x11, 0x00, 0x02});
    const auto loop = iface("lo", {0, 0, 0, 0, 0, 1}, true);
    // This name and b0 below sort ahead of the others, so they would win if their addresses were
    // not ruled out first.
    const auto zero = iface("a0", {0, 0, 0, 0, 0, 0});
    const auto multicast = iface("b0", {0x01, 0, 0x5e, 0, 0, 1});
    struct Case {
        std::vector<os_facts::NetworkInterface> interfaces;
        std::optional<std::uint64_t> expected;
    };
    // The six bytes 02 42 ac 11 00 02 read as one number give 0x0242ac110002. When no interface
    // qualifies, or the list is empty, there is no node.
    const Case cases[] = {
        {{universal_b, universal_a, local, loop}, 0x001b213a4f02ULL},  // lowest name among global ones
        {{local, loop, zero}, 0x0242ac110002ULL},                      // a local one when nothing else
        {{loop, zero, multicast}, std::nullopt},
        {{}, std::nullopt},
        {{iface("a1", {0x03, 0x23, 0x45, 0x67, 0x89, 0xab}), iface("en0", {0x00, 0x23, 0x45, 0x67, 0x89, 0xab})},
         0x0023456789abULL},  // a multicast address is no hardware address
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_hardware_node(c.interfaces), c.expected);
    }
}

TEST(DeviceIdDefaults, ThisMachineGivesAStableIdentifierInTheDataFolder)
{
    // Must exist before default_sources() is called, because the default cache path is expected
    // inside this temporary home.
    test::TempHome home;
    const auto sources = default_sources();
    ASSERT_TRUE(sources.cache_file.has_value());
    EXPECT_EQ(*sources.cache_file, home.data_dir() / "device_id.cache");
    const auto id = DeviceIdentity(sources).get();
    EXPECT_TRUE(is_hex64(id)) << id;
    // Without this the second call would just read the file back and prove nothing about the
    // facts.
    fs::remove(*sources.cache_file);
    // Recomputed from the same facts: the hardware address, or without one
    // the random node, which stays the same for the process.
    EXPECT_EQ(DeviceIdentity(default_sources()).get(), id);
}

}  // namespace
}  // namespace orvella::device_id
