#include "gui/ui_post.hpp"

#include <exception>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include "core/services/logging.hpp"

namespace orvella::gui {

bool post_to_ui(std::function<void()> work)
{
    // The application object lives for the whole process (it is never
    // destroyed before exit), which makes it the long-lived context.
    QCoreApplication* context = QCoreApplication::instance();
    if (context == nullptr || !work) {
        return false;
    }
    return QMetaObject::invokeMethod(
        context,
        [work = std::move(work)] {
            try {
                work();
            } catch (const std::exception& error) {
                logging::get_logger("ui")->error("Posted UI update failed: {}", error.what());
            } catch (...) {
                logging::get_logger("ui")->error("Posted UI update failed");
            }
        },
        Qt::QueuedConnection);
}

void run_posted_work()
{
    if (QCoreApplication* context = QCoreApplication::instance(); context != nullptr) {
        QCoreApplication::sendPostedEvents(context, QEvent::MetaCall);
    }
}

void process_idle_work()
{
    // A layout pass may ask its parent for another, so repeat a few rounds.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

}  // namespace orvella::gui
