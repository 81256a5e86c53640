#include <gtest/gtest.h>

#include <QApplication>

#include "gui/theme.hpp"

// Widgets need one application object for the whole run; the tests draw
// off-screen unless a platform is chosen explicitly.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    orvella::gui::apply_theme(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
