#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTimer>

#include "gui_support.hpp"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace orvella::gui::ui_test {

// What a modal dialog said.
struct Asked {
    bool shown = false;
    QString title;
    QString message;
    QString confirm_text;  // empty for an alert
};

// Answers the next dialog: the confirm (or "OK") button when `confirm`,
// otherwise "Cancel". `meanwhile` runs first, while the dialog is open. The
// watch ends with the returned object, so a dialog that never came cannot
// answer one of a later test.
[[nodiscard]] inline std::shared_ptr<Asked> answer_next_dialog(bool confirm, std::function<void()> meanwhile = {})
{
    auto asked = std::make_shared<Asked>();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [watched = std::weak_ptr<Asked>(asked), confirm, meanwhile = std::move(meanwhile), poll]() mutable {
        const auto asked = watched.lock();
        if (!asked) {
            *poll = nullptr;  // the test is over
            return;
        }
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr || !dialog->isVisible()) {
            QTimer::singleShot(5, qApp, [poll] {
                if (*poll) {
                    (*poll)();
                }
            });
            return;
        }
        // Clearing the function ends this lambda's captures: keep what is needed.
        const bool press_confirm = confirm;
        const std::function<void()> run_meanwhile = std::move(meanwhile);
        *poll = nullptr;
        asked->shown = true;
        asked->title = dialog->windowTitle();
        if (auto* message = dialog->findChild<QLabel*>(QStringLiteral("message"))) {
            asked->message = message->text();
        }
        QAbstractButton* cancel = find_button(dialog, QStringLiteral("Cancel"));
        QAbstractButton* confirm_button = nullptr;
        for (auto* button : dialog->findChildren<QAbstractButton*>()) {
            if (button != cancel) {
                confirm_button = button;
            }
        }
        if (cancel != nullptr && confirm_button != nullptr) {
            asked->confirm_text = shown_text(confirm_button);
        }
        if (run_meanwhile) {
            run_meanwhile();
        }
        if (press_confirm || cancel == nullptr) {
            confirm_button->click();
        } else {
            cancel->click();
        }
    };
    QTimer::singleShot(0, qApp, [poll] {
        if (*poll) {
            (*poll)();
        }
    });
    return asked;
}

}  // namespace orvella::gui::ui_test
