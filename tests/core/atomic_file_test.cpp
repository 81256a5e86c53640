/*
 * Checks on a real file system how atomic_file replaces and reads files. A write goes to a copy
 * with .tmp added to the name, which then takes the target's place, so the tests look at the
 * target, the copy and whatever lay at the copy's name beforehand. Permissions are read back with
 * mode_of. Two tests change process-wide state, the file size limit and the umask, and put the old
 * value back afterwards.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/atomic_file.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// Gives the permission bits without the file type, following links. A failed stat gives 0, which
// none of the expected modes equals.
mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(AtomicFile, ReplacingKeepsTheFilesPermissions)
{
    test::TempHome home;
    const fs::path file = home.path() / "settings.json";
    // In the second and third round the file still has the mode of the round before, so each round
    // sets its own mode with chmod before the write under test.
    for (const mode_t mode : {0600, 0640, 0644}) {
        ASSERT_TRUE(atomic_file::write(file, "first").ok());
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);

        ASSERT_TRUE(atomic_file::write(file, "second").ok());

        EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
        EXPECT_EQ(test::read_file(file), "second");
    }
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoCopy)
{
    test::TempHome home;
    const fs::path file = home.path() / "settings.json";
    ASSERT_TRUE(atomic_file::write(file, "kept").ok());

    // Files may not grow past 4 bytes: the copy is created, then writing it fails.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // Only the soft limit goes down, since a process may raise that again up to the hard limit
    // without privileges. With SIGXFSZ ignored, writing past it fails with an error instead of
    // ending the process.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written = atomic_file::write(file, "a much longer replacement");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    EXPECT_FALSE(written.ok());
    EXPECT_EQ(test::read_file(file), "kept");
    EXPECT_FALSE(fs::exists(home.path() / "settings.json.tmp"));
}

// What may lie at the name of the temporary copy before a write.
struct TempCase {
    const char* name;
    void (*plant)(const fs::path& temp, const fs::path& victim);
    bool writes;  // false: the write fails and the target keeps its content
};

void PrintTo(const TempCase& c, std::ostream* os)
{
    *os << c.name;
}

class AtomicFileTemp : public ::testing::TestWithParam<TempCase> {};

// Plants something at the copy's name and then writes. A link there must be replaced, not
// followed: following it would put the new content into victim, whose content and mode are
// therefore checked too.
TEST_P(AtomicFileTemp, IsMadeNewAndNeverWrittenThroughWhatLiesAtItsName)
{
    const auto& c = GetParam();
    test::TempHome home;
    const fs::path file = home.path() / "creators.json";
    const fs::path temp = home.path() / "creators.json.tmp";
    const fs::path victim = home.path() / "elsewhere" / "victim";
    test::write_file(file, "old");
    test::write_file(victim, "precious");
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    c.plant(temp, victim);

    const auto written = atomic_file::write(file, "new");

    EXPECT_EQ(written.ok(), c.writes) << (written.ok() ? "" : written.error().message);
    EXPECT_EQ(test::read_file(file), c.writes ? "new" : "old");
    EXPECT_EQ(test::read_file(victim), "precious");
    EXPECT_EQ(mode_of(victim), 0644U);
    // symlink_status does not follow links, so a target that had itself become a link would be
    // noticed here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    // This is where the dangling link of LinkToNothingYet points; opening the copy through that
    // link would have created the file.
    EXPECT_FALSE(fs::exists(victim.parent_path() / "made"));
    // After a failed write the planted folder may still lie there, so the name has to be free only
    // after a success.
    if (c.writes) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, AtomicFileTemp,
    ::testing::Values(
        TempCase{"LinkToAnotherFile", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }, true},
        TempCase{"LinkToNothingYet",
                 [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.parent_path() / "made", t); }, true},
        TempCase{"CopyLeftByACrash", [](const fs::path& t, const fs::path&) { test::write_file(t, "half"); }, true},
        TempCase{"Folder", [](const fs::path& t, const fs::path&) { fs::create_directory(t); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicFile, AFileThatMayHoldASecretIsTheOwnersAlone)
{
    test::TempHome home;
    const fs::path file = home.path() / "settings.json";
    // With this mask a plainly created file would be readable by group and others, so 0600 below
    // must come from the owner_only argument.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(atomic_file::write(file, "new", atomic_file::Access::owner_only).ok());
    EXPECT_EQ(mode_of(file), 0600U) << "a new file";
    // Each of these modes gives someone besides the owner access. Unlike the default write, which
    // keeps the old mode, an owner_only write must narrow it.
    for (const mode_t mode : {0644, 0666, 0640}) {
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(atomic_file::write(file, "again", atomic_file::Access::owner_only).ok());
        EXPECT_EQ(mode_of(file), 0600U) << std::oct << mode;
    }
    ::umask(old_mask);
}

TEST(AtomicFile, ReadsOnlyRegularFilesWithinTheLimit)
{
    test::TempHome home;
    const fs::path pipe = home.path() / "status.json";
    // A plain open for reading would wait on this pipe, as nobody writes to it; the read has to
    // refuse it without hanging.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path folder = home.path() / "folder";
    fs::create_directory(folder);
    const fs::path file = home.path() / "file";
    test::write_file(file, std::string(100, 'x'));
    const fs::path link = home.path() / "link";
    fs::create_symlink(file, link);

    struct Case {
        fs::path path;
        std::uint64_t limit;
        std::errc refused;  // std::errc() when read
    };
    // The limit is inclusive: the file of 100 bytes is read with a limit of 100 and refused with
    // 99. /dev/zero has no end, so it must be refused for its type, while a link to a regular file
    // is followed.
    for (const auto& c : {Case{pipe, atomic_file::MAX_READ_BYTES, std::errc::invalid_argument},
                          Case{"/dev/zero", atomic_file::MAX_READ_BYTES, std::errc::invalid_argument},
                          Case{folder, atomic_file::MAX_READ_BYTES, std::errc::is_a_directory},
                          Case{file, 99, std::errc::file_too_large}, Case{file, 100, std::errc()},
                          Case{link, atomic_file::MAX_READ_BYTES, std::errc()},
                          Case{home.path() / "missing", 100, std::errc::no_such_file_or_directory}}) {
        const auto read = atomic_file::read(c.path, c.limit);
        if (c.refused == std::errc()) {
            ASSERT_TRUE(read.ok()) << c.path << ": " << read.error().message;
            EXPECT_EQ(read.value(), std::string(100, 'x'));
        } else {
            ASSERT_FALSE(read.ok()) << c.path;
            EXPECT_EQ(read.error().code, c.refused) << c.path << ": " << read.error().message;
            EXPECT_NE(read.error().message.find(c.path.string()), std::string::npos) << read.error().message;
        }
    }
}

}  // namespace
}  // namespace orvella
