#include "gui/dialogs.hpp"

#include <algorithm>

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/theme.hpp"
#include "gui/ui_post.hpp"
#include "gui/widgets/card.hpp"

namespace orvella::gui {
namespace {

int floor_div(int value, int divisor)
{
    int quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) {
        --quotient;
    }
    return quotient;
}

// A fixed-size modal window. Enter presses the default button (the one with
// the keyboard focus, when that is a button) and Escape cancels, as in any
// desktop dialog; Tab moves between the buttons.
class ModalDialog final : public QDialog {
public:
    ModalDialog(QWidget* owner, const QString& title, int width, int height) : QDialog(owner)
    {
        setWindowTitle(title);
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        setFixedSize(width, height);
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, qcolor(COLORS["bg"]));
        setPalette(palette);
        setWindowModality(Qt::ApplicationModal);
    }
};

// The card that fills the dialog, with the message at its top.
QVBoxLayout* build_card(QDialog* dialog, const QString& message, int wrap_width)
{
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* card = new Card(dialog);
    card->set_fill(qcolor(COLORS["surface"]));
    card->set_radius(12);
    card->set_border(qcolor(COLORS["border"]), 1);
    outer->addWidget(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(16);
    auto* text = new QLabel(message, card);
    text->setObjectName(QStringLiteral("message"));
    text->setFont(ui_font(13));
    set_text_color(text, COLORS["text"]);
    text->setWordWrap(true);
    text->setMaximumWidth(wrap_width);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextFormat(Qt::PlainText);
    // Full card width (up to the wrap width), so the text wraps there and not earlier.
    column->addWidget(text, 1);
    return column;
}

QPushButton* make_button(QWidget* parent, const QString& text, int width)
{
    // A lone '&' would be drawn as an underline and bind Alt+key to the
    // button: "Stop & save" means the word.
    auto* button = new QPushButton(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    button->setFixedSize(width, 32);
    button->setFont(ui_font(13));
    // The focused button is the one Enter presses; Tab and Space work as usual.
    button->setAutoDefault(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The given height, or more when the message needs more lines than it leaves
// room for, so that no part of a long message is cut off.
int fitted_height(QDialog* dialog, int width, int height)
{
    constexpr int tallest = 480;
    const int needed = dialog->layout()->totalHeightForWidth(width);
    const int fitted = std::clamp(needed, height, std::max(height, tallest));
    dialog->setFixedSize(width, fitted);
    return fitted;
}

// `first` has the keyboard focus and is the default button when the dialog opens.
void run_modal(QPointer<ModalDialog> dialog, QPushButton* first)
{
    first->setDefault(true);
    dialog->show();
    dialog->activateWindow();
    first->setFocus(Qt::ActiveWindowFocusReason);
    // Show the focus ring from the start, as after a Tab: the dialog is
    // answered from the keyboard as often as with the pointer.
    dialog->setAttribute(Qt::WA_KeyboardFocusChange);
    dialog->exec();
    // The owner may have taken the dialog with it while the loop ran.
    delete dialog.data();
}

}  // namespace

void _center_dialog(QWidget* dialog, QWidget* parent, int width, int height)
{
    process_idle_work();
    if (dialog == nullptr || parent == nullptr) {
        return;
    }
    const QWidget* owner = parent->window();
    if (owner->width() <= 0 || owner->height() <= 0) {
        return;
    }
    const QPoint origin = owner->mapToGlobal(QPoint(0, 0));
    dialog->move(origin.x() + floor_div(owner->width() - width, 2),
                 origin.y() + floor_div(owner->height() - height, 2));
}

void show_alert(QWidget* parent, const QString& title, const QString& message)
{
    QWidget* owner = parent != nullptr ? parent->window() : nullptr;
    QPointer<ModalDialog> dialog = new ModalDialog(owner, title, 400, 160);

    QVBoxLayout* column = build_card(dialog, message, 340);
    auto* ok = make_button(dialog, QStringLiteral("OK"), 90);
    ok->setObjectName(QStringLiteral("ok"));
    ButtonLook look = default_button_look();
    look.fill = qhex(COLORS["accent"]);
    look.hover = qhex(COLORS["accent_hover"]);
    set_button_look(ok, look);
    column->addWidget(ok, 0, Qt::AlignRight | Qt::AlignBottom);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

    _center_dialog(dialog, owner, 400, fitted_height(dialog, 400, 160));
    run_modal(dialog, ok);
}

bool ask_confirm(QWidget* parent, const QString& title, const QString& message, const ConfirmOptions& options)
{
    QWidget* owner = parent != nullptr ? parent->window() : nullptr;
    QPointer<ModalDialog> dialog = new ModalDialog(owner, title, 420, 180);

    const QColor danger = qcolor(COLORS["danger"]);
    QColor fill = QColor::isValidColorName(options.confirm_color) ? QColor(options.confirm_color) : danger;
    QVBoxLayout* column = build_card(dialog, message, 360);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    auto* confirm = make_button(dialog, options.confirm_text, 100);
    confirm->setObjectName(QStringLiteral("confirm"));
    ButtonLook look = default_button_look();
    look.fill = fill.name();
    // Only the danger colour darkens under the pointer; any other stays put.
    look.hover = fill == danger ? qhex(DANGER_HOVER) : fill.name();
    set_button_look(confirm, look);
    auto* cancel = make_button(dialog, QStringLiteral("Cancel"), 100);
    cancel->setObjectName(QStringLiteral("cancel"));
    style_secondary_button(cancel);
    row->addWidget(confirm);
    row->addWidget(cancel);
    column->addLayout(row);

    bool confirmed = false;
    QObject::connect(confirm, &QPushButton::clicked, dialog, [&confirmed, dialog] {
        if (!confirmed) {
            confirmed = true;
            dialog->accept();
        }
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    _center_dialog(dialog, owner, 420, fitted_height(dialog, 420, 180));
    run_modal(dialog, confirm);
    return confirmed;
}

}  // namespace orvella::gui
