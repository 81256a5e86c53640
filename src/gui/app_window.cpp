#include "gui/app_window.hpp"

#include <QApplication>
#include <QLabel>

#include "core/config.hpp"
#include "core/services/logging.hpp"

namespace orvella::gui {

int run(int argc, char** argv)
{
    QApplication application(argc, argv);
    logging::setup_logging();
    QLabel label(QStringLiteral("Orvella"));
    label.resize(1100, 720);
    label.show();
    return QApplication::exec();
}

}  // namespace orvella::gui
