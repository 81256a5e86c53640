#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include <QAbstractButton>
#include <QLabel>
#include <QString>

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
// otherwise "Cancel" (or the close box). `meanwhile` runs first, while the
// dialog is open.
inline std::shared_ptr<Asked> answer_next_dialog(bool confirm, std::function<void()> meanwhile = {})
{
    auto asked = std::make_shared<Asked>();
    on_next_modal([asked, confirm, meanwhile = std::move(meanwhile)](QWidget* dialog) {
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
            asked->confirm_text = confirm_button->text();
        }
        if (meanwhile) {
            meanwhile();
        }
        if (confirm || cancel == nullptr) {
            confirm_button->click();
        } else {
            cancel->click();
        }
    });
    return asked;
}

}  // namespace orvella::gui::ui_test
