/*
 * Checks how layout_for() decides, from the place of an executable and the folders around it,
 * whether the program is packaged, where its own files are and which folders to search, in which
 * order. Each case builds a small tree in a temporary folder and passes the system as an argument,
 * so the macOS layout is tested on other systems too. Further tests cover an executable reached
 * through a link, the layout of the running test program and the platform folder names.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/platform/install_layout.hpp"
#include "support/temp_home.hpp"

namespace orvella::install_layout {
namespace {

namespace fs = std::filesystem;
using config::Os;

// Paths in a case are relative to the temporary tree; the test puts the tree's root in front of
// them.
struct LayoutCase {
    const char* name;
    Os os;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    const char* executable;
    bool packaged;
    const char* app_root;  // "SRC" for the source tree
    // Compared in order, so a folder found in the wrong place fails too. Empty for a build tree,
    // which has no install roots.
    std::vector<std::string> roots;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, FollowTheExecutable)
{
    const auto& c = GetParam();
    test::TempHome tree;
    // layout_for() resolves links, and the temporary folder's own path may run through one.
    // Without this the expected paths could be spelled differently from the ones returned.
    const fs::path root = fs::canonical(tree.path());
    for (const auto& f : c.folders) {
        fs::create_directories(root / f);
    }
    // The files all get the same content, so cases differ in what exists where, not in what a file
    // holds. Cases that list no folders rely on write_file() to make the parents.
    for (const auto& f : c.files) {
        test::write_file(root / f, "x");
    }

    // The last argument is the source folder. It does not exist here; it only has to come back as
    // app_root when the executable is in a build tree.
    const auto layout = layout_for(c.os, root / c.executable, "/src/orvella");

    EXPECT_EQ(layout.packaged, c.packaged);
    EXPECT_EQ(layout.app_root, std::string(c.app_root) == "SRC" ? fs::path("/src/orvella") : root / c.app_root);
    std::vector<fs::path> expected;
    for (const auto& r : c.roots) {
        expected.push_back(root / r);
    }
    EXPECT_EQ(layout.install_roots(), expected);
}

// BuildTree has CMakeCache.txt two levels above the executable's folder, which makes it
// unpackaged; four levels above, as in CacheFarAboveIsNotABuildTree, it no longer counts. For
// packaged programs the data folder comes first: "resources" beside the executable,
// "../share/orvella", or "../Resources" in a Mac bundle. The executable's folder and its
// "_internal" follow, listed whether or not "_internal" exists. "../lib/orvella" comes last, and
// only when the executable's folder is named "bin": opt/app does not get opt/lib/orvella.
INSTANTIATE_TEST_SUITE_P(
    Executables, Layouts,
    ::testing::Values(LayoutCase{"BuildTree",
                                 Os::Linux,
                                 {"build/src/app"},
                                 {"build/CMakeCache.txt", "build/src/app/orvella"},
                                 "build/src/app/orvella",
                                 false,
                                 "SRC",
                                 {}},
                      LayoutCase{"CacheFarAboveIsNotABuildTree",
                                 Os::Linux,
                                 {},
                                 {"CMakeCache.txt", "opt/vendor/orvella/bin/orvella"},
                                 "opt/vendor/orvella/bin/orvella",
                                 true,
                                 "opt/vendor/orvella/bin",
                                 {"opt/vendor/orvella/bin", "opt/vendor/orvella/bin/_internal"}},
                      LayoutCase{"PackagedWithResources",
                                 Os::Linux,
                                 {"opt/orvella/resources"},
                                 {"opt/orvella/orvella"},
                                 "opt/orvella/orvella",
                                 true,
                                 "opt/orvella/resources",
                                 {"opt/orvella/resources", "opt/orvella", "opt/orvella/_internal"}},
                      LayoutCase{"FhsInstall",
                                 Os::Linux,
                                 {"usr/share/orvella"},
                                 {"usr/bin/orvella"},
                                 "usr/bin/orvella",
                                 true,
                                 "usr/share/orvella",
                                 {"usr/share/orvella", "usr/bin", "usr/bin/_internal"}},
                      LayoutCase{"FhsInstallWithPrivateTools",
                                 Os::Linux,
                                 {"usr/share/orvella", "usr/lib/orvella"},
                                 {"usr/bin/orvella"},
                                 "usr/bin/orvella",
                                 true,
                                 "usr/share/orvella",
                                 {"usr/share/orvella", "usr/bin", "usr/bin/_internal", "usr/lib/orvella"}},
                      LayoutCase{"PrivateToolsOnlyForABinFolder",
                                 Os::Linux,
                                 {"opt/lib/orvella"},
                                 {"opt/app/orvella"},
                                 "opt/app/orvella",
                                 true,
                                 "opt/app",
                                 {"opt/app", "opt/app/_internal"}},
                      LayoutCase{"PackagedWithoutResources",
                                 Os::Linux,
                                 {},
                                 {"app/orvella"},
                                 "app/orvella",
                                 true,
                                 "app",
                                 {"app", "app/_internal"}},
                      LayoutCase{
                          "MacBundle",
                          Os::MacOs,
                          {"O.app/Contents/Resources"},
                          {"O.app/Contents/MacOS/orvella"},
                          "O.app/Contents/MacOS/orvella",
                          true,
                          "O.app/Contents/Resources",
                          {"O.app/Contents/Resources", "O.app/Contents/MacOS", "O.app/Contents/MacOS/_internal"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The real program has "resources" beside it, the link in usr/bin has not. Judged from the link,
// app_root would be usr/bin, as in the case without resources; usr/bin must not appear among the
// roots either.
TEST(Layouts, LinkedExecutableCountsFromItsTarget)
{
    test::TempHome tree;
    const fs::path root = fs::canonical(tree.path());
    fs::create_directories(root / "opt/orvella/resources");
    fs::create_directories(root / "usr/bin");
    test::write_file(root / "opt/orvella/orvella", "x");
    fs::create_symlink(root / "opt/orvella/orvella", root / "usr/bin/orvella");

    const auto layout = layout_for(Os::Linux, root / "usr/bin/orvella", "/src");

    EXPECT_TRUE(layout.packaged);
    EXPECT_EQ(layout.app_root, root / "opt/orvella/resources");
    EXPECT_EQ(layout.install_roots(), (std::vector<fs::path>{root / "opt/orvella/resources", root / "opt/orvella",
                                                             root / "opt/orvella/_internal"}));
}

// Holds only while the test program is run from where it was built; a copy moved elsewhere would
// count as packaged.
TEST(Layouts, ThisTestProgramRunsFromTheBuildTree)
{
    const auto& layout = current_layout();
    EXPECT_FALSE(layout.packaged);
    EXPECT_TRUE(layout.install_roots().empty());
    // Paths compare by their text, without looking at the disk, so the macro must spell the source
    // folder just as the layout does.
    EXPECT_EQ(layout.app_root, fs::path(ORVELLA_SOURCE_DIR));
}

// Fixed strings that differ from the enum's own names, so renaming an enum value must not change
// them.
TEST(Layouts, PlatformFolderNames)
{
    EXPECT_EQ(platform_folder_name(Os::Linux), "linux");
    EXPECT_EQ(platform_folder_name(Os::MacOs), "darwin");
    EXPECT_EQ(platform_folder_name(Os::Windows), "win32");
}

}  // namespace
}  // namespace orvella::install_layout
