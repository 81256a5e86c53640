/*
 * Checks the table of places the encoder tools are downloaded from, without touching the network.
 * The table is built for a machine name and shaped by environment variables that replace the
 * hosts, so the tests fix those variables first and then compare URLs and digests. The helpers
 * flatten the table and check the form of a digest, so that a source added later goes through the
 * same checks.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/services/ffmpeg_sources.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

// A SHA-256 digest is 32 bytes, so 64 hex digits. Capitals are refused, which keeps held digests
// in one spelling.
bool is_lower_hex_digest(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The Windows archive comes first, then the mirrors of each macOS tool; with two tools of two
// mirrors that makes 1 + 2 * 2 = 5 entries.
std::vector<ArchiveSource> all_of(const EncoderSources& sources)
{
    std::vector<ArchiveSource> list{sources.windows_archive};
    for (const auto& [tool, mirrors] : sources.macos) {
        list.insert(list.end(), mirrors.begin(), mirrors.end());
    }
    return list;
}

// Letter case does not matter, and a name that is not one of the two ARM spellings, even an empty
// one, falls back to amd64.
TEST(EncoderSources, MacArchitectureNames)
{
    const std::pair<const char*, const char*> arches[] = {
        {"arm64", "arm64"},  {"AARCH64", "arm64"}, {"Arm64", "arm64"},
        {"x86_64", "amd64"}, {"", "amd64"},        {"i386", "amd64"},
    };
    for (const auto& [machine, expected] : arches) {
        EXPECT_EQ(mac_download_arch(machine), expected) << machine;
    }
}

// What ships: real hosts, versioned archives, and a way to check every one.
TEST(EncoderSources, EveryShippedArchiveCanBeChecked)
{
    test::ScopedEnv win("ORVELLA_DOWNLOAD_BASE_URL", std::nullopt);
    test::ScopedEnv m1("ORVELLA_MAC_MIRROR_1_URL", std::nullopt);
    test::ScopedEnv m2("ORVELLA_MAC_MIRROR_2_URL", std::nullopt);
    struct Expected {
        const char* machine;
        const char* windows;
        const char* ffmpeg_first;
        const char* ffprobe_second;
    };
    const Expected cases[] = {
        {"arm64", "https://www.gyan.dev/ffmpeg/builds/packages/ffmpeg-8.1.2-essentials_build.zip",
         "https://ffmpeg.martin-riedl.de/download/macos/arm64/1741000090_7.1.1/ffmpeg.zip",
         "https://evermeet.cx/ffmpeg/ffprobe-7.1.1.zip"},
        {"x86_64", "https://www.gyan.dev/ffmpeg/builds/packages/ffmpeg-8.1.2-essentials_build.zip",
         "https://ffmpeg.martin-riedl.de/download/macos/amd64/1741001873_7.1.1/ffmpeg.zip",
         "https://evermeet.cx/ffmpeg/ffprobe-7.1.1.zip"},
    };
    std::set<std::string> digests;
    for (const auto& c : cases) {
        const auto sources = default_encoder_sources(c.machine);
        EXPECT_EQ(sources.windows_archive.url, c.windows);
        ASSERT_EQ(sources.macos.size(), 2U);
        EXPECT_EQ(sources.macos.at("ffmpeg").at(0).url, c.ffmpeg_first);
        EXPECT_EQ(sources.macos.at("ffprobe").at(1).url, c.ffprobe_second);
        for (const auto& source : all_of(sources)) {
            EXPECT_TRUE(source.url.starts_with("https://")) << source.url;
            // A link to whatever is newest would change its content over time and stop matching a
            // fixed digest.
            EXPECT_EQ(source.url.find("latest"), std::string::npos) << source.url;
            ASSERT_TRUE(source.verifiable()) << source.url << " has neither a held digest nor a checksum file";
            if (!source.sha256.empty()) {
                EXPECT_TRUE(is_lower_hex_digest(source.sha256)) << source.url;
                digests.insert(source.sha256);
            } else {
                // The search starts at index 8, just past the scheme, and so finds the slash that
                // ends the host. With a host name of 11 characters that slash is at index 19 and
                // the first 20 characters are compared. Keeping the slash stops a longer host name
                // with the same beginning from passing.
                EXPECT_TRUE(source.checksum_url.starts_with(source.url.substr(0, source.url.find('/', 8) + 1)))
                    << source.checksum_url << " is not on the host of " << source.url;
            }
        }
    }
    // Windows once, two macOS builds of two tools, evermeet.cx's two: each archive its own digest.
    EXPECT_EQ(digests.size(), 7U);
}

TEST(EncoderSources, HostsFollowTheirOverrides)
{
    // One override ends in a slash and the others do not; the URLs below must come out without a
    // doubled slash either way.
    test::ScopedEnv win("ORVELLA_DOWNLOAD_BASE_URL", "http://127.0.0.1:1/");
    test::ScopedEnv m1("ORVELLA_MAC_MIRROR_1_URL", "http://127.0.0.1:2");
    test::ScopedEnv m2("ORVELLA_MAC_MIRROR_2_URL", "http://127.0.0.1:3");
    const auto sources = default_encoder_sources("aarch64");
    EXPECT_EQ(sources.windows_archive.url,
              "http://127.0.0.1:1/ffmpeg/builds/packages/ffmpeg-8.1.2-essentials_build.zip");
    for (const std::string tool : {"ffmpeg", "ffprobe"}) {
        const auto& list = sources.macos.at(tool);
        ASSERT_EQ(list.size(), 2U);
        EXPECT_EQ(list[0].url, "http://127.0.0.1:2/download/macos/arm64/1741000090_7.1.1/" + tool + ".zip");
        EXPECT_EQ(list[1].url, "http://127.0.0.1:3/ffmpeg/" + tool + "-7.1.1.zip");
        // The digest goes with the path, whichever host serves it.
        EXPECT_TRUE(is_lower_hex_digest(list[0].sha256)) << list[0].url;
    }
}

}  // namespace
}  // namespace orvella
