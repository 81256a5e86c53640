// The baseline of the start-up benchmark: the smallest Qt Widgets program
// with a window of the application's size that draws one line of text (so
// that, like any real window, it loads the fonts), nothing of Orvella linked in.
// "start": prints "painted" after its first frame is on screen, then exits.
// "idle": prints its resident memory (kB) after a second of idling.
// A second argument "empty" leaves the text out: the cost of a window alone,
// for reading the figures.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "resident_memory.hpp"

namespace {

class Window final : public QWidget {
public:
    bool report_paint = false;

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Paint && report_paint) {
            report_paint = false;
            // Printed once the frame has been handed to the screen.
            QTimer::singleShot(0, this, [] {
                std::printf("painted\n");
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return handled;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const bool idle = argc > 1 && std::strcmp(argv[1], "idle") == 0;
    const bool with_text = !(argc > 2 && std::strcmp(argv[2], "empty") == 0);
    QApplication application(argc, argv);
    Window window;
    if (with_text) {
        auto* label = new QLabel(QStringLiteral("Starting\u2026"), &window);
        label->move(40, 40);
    }
    window.setWindowTitle(QStringLiteral("baseline"));
    window.resize(1100, 720);
    window.report_paint = !idle;
    window.show();
    if (idle) {
        QTimer::singleShot(1000, &window, [] {
            std::printf("rss %ld\n", bench::resident_kb());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    return QApplication::exec();
}
