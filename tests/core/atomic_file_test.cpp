#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

#include "core/platform/atomic_file.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(AtomicFile, ReplacingKeepsTheFilesPermissions)
{
    test::TempHome home;
    const fs::path file = home.path() / "settings.json";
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
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written = atomic_file::write(file, "a much longer replacement");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    EXPECT_FALSE(written.ok());
    EXPECT_EQ(test::read_file(file), "kept");
    EXPECT_FALSE(fs::exists(home.path() / "settings.json.tmp"));
}

}  // namespace
}  // namespace orvella
