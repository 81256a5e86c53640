#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

namespace orvella::gui::ui_test {

// Runs the event loop until `done` holds or the time is up; says which.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // No event loop runs under the tests, so deleteLater needs a nudge.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Lets the event loop run for a while.
inline void pump(int ms)
{
    wait_until([] { return false; }, ms);
}

// Calls `action` with the next modal window as soon as it is open and has
// become the active window (from inside that window's own event loop), so
// that it holds the keyboard focus as it would on a desktop. Activation is
// asynchronous on some platforms; after a second the action runs anyway.
inline void on_next_modal(std::function<void(QWidget*)> action)
{
    auto poll = std::make_shared<std::function<void()>>();
    auto clock = std::make_shared<QElapsedTimer>();
    *poll = [action = std::move(action), poll, clock]() {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
            if (!clock->isValid()) {
                clock->start();
                modal->activateWindow();
            }
            if (QApplication::activeWindow() != modal && clock->elapsed() < 1000) {
                QTimer::singleShot(5, qApp, [poll] {
                    if (*poll) {
                        (*poll)();
                    }
                });
                return;
            }
            action(modal);
            *poll = nullptr;  // break the self-reference
            return;
        }
        QTimer::singleShot(5, qApp, [poll] {
            if (*poll) {
                (*poll)();
            }
        });
    };
    QTimer::singleShot(0, qApp, [poll] { (*poll)(); });
}

// What a person's pick from a drop-down does: the item becomes current and
// the menu reports the choice, even when it was already shown.
inline void choose(QComboBox* menu, const QString& text)
{
    const int index = menu->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    menu->setCurrentIndex(index);
    Q_EMIT menu->activated(index);
}

// A button's label as drawn: "&&" shows one '&', a lone '&' marks a shortcut
// and is not shown.
inline QString shown_text(const QAbstractButton* button)
{
    const QString raw = button->text();
    QString shown;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == QLatin1Char('&') && i + 1 < raw.size()) {
            ++i;
        }
        shown += raw[i];
    }
    return shown;
}

inline QAbstractButton* find_button(const QWidget* root, const QString& text)
{
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        if (shown_text(button) == text) {
            return button;
        }
    }
    return nullptr;
}

// A document that notes every resource (image, style sheet) it is asked to
// load instead of loading it.
class ResourceWatch final : public QTextDocument {
public:
    QStringList asked;

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        (void)type;
        asked.push_back(name.toString());
        return {};
    }
};

// A tooltip as Qt shows it: read as rich text when it looks like markup, as
// plain text otherwise. `asked` gets the resources that showing it would load.
inline QString shown_tooltip(const QString& tip, QStringList* asked = nullptr)
{
    if (!Qt::mightBeRichText(tip)) {
        return tip;
    }
    ResourceWatch document;
    document.setHtml(tip);
    (void)document.documentLayout()->documentSize();  // images are loaded when laid out
    if (asked != nullptr) {
        *asked = document.asked;
    }
    QString plain = document.toPlainText();
    plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return plain;
}

// The colour the widget paints at a point of its own area.
inline QColor pixel_at(QWidget* widget, QPoint point)
{
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio)));
}

}  // namespace orvella::gui::ui_test
