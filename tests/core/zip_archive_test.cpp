#include <gtest/gtest.h>

#include "core/platform/zip_archive.hpp"
#include "support/temp_home.hpp"
#include "support/zip_maker.hpp"

namespace orvella::zip_archive {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::ZipEntry;

std::vector<std::string> files_below(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            found.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(ZipMemberPath, StaysBelowTheExtractionFolder)
{
    const std::pair<const char*, std::optional<const char*>> cases[] = {
        {"bin/ffmpeg.exe", "bin/ffmpeg.exe"},
        {"../../evil.txt", "evil.txt"},
        {"a/../../b/./c", "a/b/c"},
        {"/etc/passwd", "etc/passwd"},
        {"//server/share/x", "server/share/x"},
        {"C:\\Windows\\x.dll", "Windows/x.dll"},
        {"dir\\..\\..\\up.exe", "dir/up.exe"},
        {"folder/", "folder"},
        {"..", std::nullopt},
        {"/", std::nullopt},
        {"./../", std::nullopt},
        {"", std::nullopt},
        // Parts that Windows reads as a drive, stream or device: the member is refused.
        {"C:../x", std::nullopt},
        {"C:../C:../x", std::nullopt},
        {"a/D:/x", std::nullopt},
        {"D:x", std::nullopt},
        {"a/b:stream", std::nullopt},
        {"x/CON", std::nullopt},
        {"NUL.txt", std::nullopt},
        {"bin/com1.dll", std::nullopt},
        {"lpt9", std::nullopt},
        {"a/.. /x", std::nullopt},
        {"a/.../x", std::nullopt},
        {"name. ", std::nullopt},
        {"console/com10.exe", "console/com10.exe"},
        {"bin/CONFIG.txt", "bin/CONFIG.txt"},
    };
    for (const auto& [name, expected] : cases) {
        const auto got = safe_relative_path(name);
        if (expected) {
            ASSERT_TRUE(got.has_value()) << name;
            EXPECT_EQ(got->generic_string(), *expected) << name;
            EXPECT_TRUE(got->is_relative()) << name;
        } else {
            EXPECT_FALSE(got.has_value()) << name;
        }
    }
}

TEST(ZipArchive, ListsMembersInArchiveOrderAndReadsThem)
{
    const std::string binary("binary\0data", 11);
    const std::string bytes = make_zip({{"pkg/", "", true}, {"pkg/ffmpeg", binary, false}, {"README", "hi"}});
    auto archive = Archive::open(bytes);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    const auto& members = archive.value()->members();
    ASSERT_EQ(members.size(), 3U);
    EXPECT_EQ(members[0].name, "pkg/");
    EXPECT_TRUE(members[0].is_folder);
    EXPECT_EQ(members[1].name, "pkg/ffmpeg");
    EXPECT_FALSE(members[1].is_folder);
    EXPECT_EQ(archive.value()->read(1, 1024).value(), binary);
    EXPECT_EQ(archive.value()->read(2, 1024).value(), "hi");
    EXPECT_FALSE(archive.value()->read(1, 3).ok());  // over the limit
    EXPECT_FALSE(archive.value()->read(9, 1024).ok());
}

TEST(ZipArchive, RejectsBytesThatAreNoCompleteArchive)
{
    // Noise does not compress, so the middle of the archive is member data.
    std::string noise(5000, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245U + 12345U;
        c = static_cast<char>(state >> 24);
    }
    const std::string good = make_zip({{"ffmpeg", noise}});
    std::string corrupted = good;
    corrupted[corrupted.size() / 3] ^= 0x55;  // inside the deflated data
    const std::pair<const char*, std::string> cases[] = {
        {"Empty", ""},
        {"Html", "<html><body>Not Found</body></html>"},
        {"TruncatedHalf", good.substr(0, good.size() / 2)},
        {"TruncatedTail", good.substr(0, good.size() - 10)},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_FALSE(Archive::open(bytes).ok()) << name;
    }
    // Damage inside a member's data shows when it is read.
    auto damaged = Archive::open(corrupted);
    ASSERT_TRUE(damaged.ok());
    EXPECT_FALSE(damaged.value()->read(0, 1 << 20).ok());
}

TEST(ZipExtract, WritesEveryMemberInsideTheFolderOnly)
{
    test::TempHome home;
    const fs::path target = home.path() / "a" / "b" / "unpack";
    fs::create_directories(target);
    const std::string bytes = make_zip({{"../../evil.txt", "e1"},
                                        {"/abs/evil2.txt", "e2"},
                                        {"tree/", "", true},
                                        {"tree/bin/ffmpeg.exe", "tool"},
                                        {"tree/../../../up.txt", "e3"}});
    auto archive = Archive::open(bytes);
    ASSERT_TRUE(archive.ok());
    ASSERT_TRUE(extract_all(*archive.value(), target, 1 << 20).ok());
    EXPECT_EQ(files_below(home.path()),
              (std::vector<std::string>{"a/b/unpack/abs/evil2.txt", "a/b/unpack/evil.txt",
                                        "a/b/unpack/tree/bin/ffmpeg.exe", "a/b/unpack/tree/up.txt"}));
    EXPECT_EQ(test::read_file(target / "tree/bin/ffmpeg.exe"), "tool");
}

TEST(ZipExtract, StopsAtTheSizeLimit)
{
    test::TempHome home;
    const std::string bytes = make_zip({{"one", std::string(600, 'a')}, {"two", std::string(600, 'b')}});
    auto archive = Archive::open(bytes);
    ASSERT_TRUE(archive.ok());
    EXPECT_FALSE(extract_all(*archive.value(), home.path(), 1000).ok());
    EXPECT_TRUE(extract_all(*archive.value(), home.path(), 1200).ok());
}

}  // namespace
}  // namespace orvella::zip_archive
