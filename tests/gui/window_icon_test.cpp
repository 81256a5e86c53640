/*
 * Checks how the program finds and loads its window icon. The fixture makes three folders in a
 * temporary home; find_icon goes through them in the order given, and load_window_icon turns one
 * file into an icon or into nothing. The search order is tested on plain layout values, and the
 * last test reads the icon in the source tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QImage>

#include "gui/window_icon.hpp"
#include "support/temp_home.hpp"

namespace orvella::gui {
namespace {

namespace fs = std::filesystem;

class WindowIcon : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"resources", "exe", "root"}) {
            fs::create_directories(home.path() / dir);
        }
    }
    [[nodiscard]] std::vector<fs::path> dirs() const
    {
        return {home.path() / "resources", home.path() / "exe", home.path() / "root"};
    }
    // Returns void because ASSERT_TRUE needs that. A failed save ends only this helper and marks
    // the test as failed; the caller runs on.
    void put_png(const fs::path& file, QColor color) const
    {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
    }
    orvella::test::TempHome home;
};

TEST_F(WindowIcon, FirstRegularFileInSearchOrderWins)
{
    EXPECT_FALSE(find_icon(dirs()));
    // A folder that happens to be called icon.png does not count.
    fs::create_directories(home.path() / "resources" / "icon.png");
    // The root icon comes first and the exe icon second, so the second lookup shows the earlier
    // folder winning while the later one still has its file.
    put_png(home.path() / "root" / "icon.png", Qt::red);
    EXPECT_EQ(find_icon(dirs()), home.path() / "root" / "icon.png");
    put_png(home.path() / "exe" / "icon.png", Qt::blue);
    EXPECT_EQ(find_icon(dirs()), home.path() / "exe" / "icon.png");
}

TEST_F(WindowIcon, LoadsAs64PixelsWithItsColours)
{
    const auto good = home.path() / "exe" / "icon.png";
    QImage image(256, 256, QImage::Format_ARGB32);
    const QColor colour(200, 30, 60, 128);  // channel order and straight alpha both show
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(good.string())));

    const auto icon = load_window_icon(good);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->availableSizes().value(0), QSize(64, 64));
    // One flat colour, so scaling leaves the centre pixel alone. The tolerances leave room for
    // premultiplied alpha: red 200 at alpha 128 is stored as 100 and comes back as 199.
    const QColor seen = icon->pixmap(64, 64).toImage().pixelColor(32, 32);
    EXPECT_NEAR(seen.red(), colour.red(), 2);
    EXPECT_NEAR(seen.green(), colour.green(), 2);
    EXPECT_NEAR(seen.blue(), colour.blue(), 2);
    EXPECT_NEAR(seen.alpha(), colour.alpha(), 1);
}

TEST_F(WindowIcon, AnythingButAUsablePngGivesNoIcon)
{
    const auto file = home.path() / "root" / "icon.png";
    QImage jpeg(64, 64, QImage::Format_RGB32);
    jpeg.fill(Qt::red);
    QImage too_wide(4097, 1, QImage::Format_RGB32);
    too_wide.fill(Qt::red);
    // The cases share one path, so their writes are held as functions and run one at a time in the
    // loop.
    const struct {
        const char* name;
        std::function<void()> write;
    } cases[] = {
        {"truncated", [&] { orvella::test::write_file(file, "\x89PNG\r\n\x1a\n truncated"); }},
        {"empty", [&] { orvella::test::write_file(file, ""); }},
        {"a JPEG under the PNG name", [&] { ASSERT_TRUE(jpeg.save(QString::fromStdString(file.string()), "JPG")); }},
        {"wider than any icon", [&] { ASSERT_TRUE(too_wide.save(QString::fromStdString(file.string()), "PNG")); }},
        {"a folder", [&] { fs::create_directories(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clears what the case before left; create_directories, for one, would fail where a
        // regular file stands.
        fs::remove_all(file, ignored);
        c.write();
        EXPECT_FALSE(load_window_icon(file));
    }
    EXPECT_FALSE(load_window_icon(home.path() / "missing.png"));
}

TEST_F(WindowIcon, SearchFollowsTheInstallLayout)
{
    install_layout::InstallLayout packaged;
    packaged.packaged = true;
    packaged.resources_dir = "/opt/orvella/resources";
    packaged.executable_dir = "/opt/orvella";
    packaged.app_root = "/opt/orvella/resources";
    // app_root equals resources_dir here and the folder is expected twice: the list keeps
    // duplicates.
    EXPECT_EQ(icon_search_dirs(packaged),
              (std::vector<fs::path>{"/opt/orvella/resources", "/opt/orvella", "/opt/orvella/resources",
                                     "/opt/orvella/resources/resources"}));

    install_layout::InstallLayout build_tree;
    build_tree.app_root = "/src/orvella";
    EXPECT_EQ(icon_search_dirs(build_tree), (std::vector<fs::path>{"/src/orvella", "/src/orvella/resources"}));
}

TEST(ShippedIcon, IsA256PixelImage)
{
    const QImage image(QStringLiteral(ORVELLA_SOURCE_DIR "/resources/icon.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(256, 256));
    EXPECT_TRUE(image.hasAlphaChannel());
}

}  // namespace
}  // namespace orvella::gui
