#include <gtest/gtest.h>

#include <filesystem>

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
    put_png(home.path() / "root" / "icon.png", Qt::red);
    EXPECT_EQ(find_icon(dirs()), home.path() / "root" / "icon.png");
    put_png(home.path() / "exe" / "icon.png", Qt::blue);
    EXPECT_EQ(find_icon(dirs()), home.path() / "exe" / "icon.png");
}

TEST_F(WindowIcon, LoadsAs64PixelsOrNotAtAll)
{
    const auto good = home.path() / "exe" / "icon.png";
    put_png(good, Qt::red);
    const auto icon = load_window_icon(good);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->availableSizes().value(0), QSize(64, 64));

    const auto damaged = home.path() / "root" / "icon.png";
    orvella::test::write_file(damaged, "\x89PNG\r\n\x1a\n truncated");
    EXPECT_FALSE(load_window_icon(damaged));
    EXPECT_FALSE(load_window_icon(home.path() / "missing.png"));
}

TEST_F(WindowIcon, SearchFollowsTheInstallLayout)
{
    install_layout::InstallLayout packaged;
    packaged.packaged = true;
    packaged.resources_dir = "/opt/orvella/resources";
    packaged.executable_dir = "/opt/orvella";
    packaged.app_root = "/opt/orvella/resources";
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
