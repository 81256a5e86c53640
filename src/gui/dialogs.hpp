#pragma once

#include <utility>

#include <QString>

class QWidget;

namespace orvella::gui {

// Named options of ask_confirm:
//   ask_confirm(w, title, text, ConfirmOptions().text(u"Quit"_s).color(qhex(COLORS["accent"])))
struct ConfirmOptions {
    QString confirm_text = QStringLiteral("Delete");
    // A colour such as "#e23d2d"; empty (or not a colour) means COLORS["danger"].
    QString confirm_color;

    ConfirmOptions& text(QString value)
    {
        confirm_text = std::move(value);
        return *this;
    }
    ConfirmOptions& color(QString value)
    {
        confirm_color = std::move(value);
        return *this;
    }
};

// A modal alert with "OK" over the parent's window. Returns once it is closed;
// the event loop keeps running meanwhile, so posted updates still show. Enter
// and Escape close it too.
void show_alert(QWidget* parent, const QString& title, const QString& message);

// A modal question with the confirm button and "Cancel". True only when the
// confirm button was pressed; "Cancel", Escape and the close box give false.
// The confirm button opens with the keyboard focus, so Enter confirms; Tab
// moves the focus (and with it what Enter presses) to "Cancel".
bool ask_confirm(QWidget* parent, const QString& title, const QString& message, const ConfirmOptions& options = {});

// Places a top-level dialog of the given nominal size centred over the
// parent's window (floor division, so it may stick out left or above).
// Without a parent the dialog stays where the window system puts it.
void _center_dialog(QWidget* dialog, QWidget* parent, int width, int height);

}  // namespace orvella::gui
