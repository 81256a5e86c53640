/*
 * Lays out the frame, tick box and action column of a reusable list row, and ties button clicks to
 * the item the row shows. show_item changes the id under the same widgets, so actions connected
 * once through on_click serve each later item. A derived row adds its own columns between the tick
 * box and the action column.
 */
#include "gui/screens/list_row.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>

#include "gui/screens/list_parts.hpp"
#include "gui/theme.hpp"

namespace orvella::gui {

ListRow::ListRow(QWidget* parent, int height, int padding) : Card(parent)
{
    set_fill(qcolor(COLORS["row"]));
    set_radius(10);
    set_border(qcolor(COLORS["border"]), 1);
    setFixedHeight(height);

    columns_ = new QHBoxLayout(this);
    columns_->setContentsMargins(ROW_SIDE_INSET, padding, ROW_SIDE_INSET, padding);
    columns_->setSpacing(0);

    check_ = new QCheckBox(this);
    check_->setFixedWidth(CHECK_COLUMN_WIDTH);
    style_checkbox(check_);
    columns_->addWidget(check_);
}

QWidget* ListRow::add_action_column(int width)
{
    auto* actions = new QWidget(this);
    actions->setFixedWidth(width);
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    // The leading stretch pushes buttons added later to the right edge.
    buttons->addStretch(1);
    columns_->addWidget(actions);
    return actions;
}

QPushButton* ListRow::make_remove_button(QWidget* actions, const QString& tooltip)
{
    QPushButton* remove = make_button(actions, QStringLiteral("\U0001F5D1"), 36, 28, style_ghost_danger);
    remove->setObjectName(QStringLiteral("remove"));
    remove->setToolTip(tooltip);
    remove->setAccessibleName(tooltip);  // not the glyph's name ("wastebasket")
    tighten_padding(remove);
    // Replaces the size 13 font that make_button set.
    remove->setFont(ui_font(16));
    return remove;
}

void ListRow::add_actions(QWidget* actions, std::initializer_list<QPushButton*> buttons)
{
    for (QPushButton* button : buttons) {
        actions->layout()->addWidget(button);
    }
}

void ListRow::on_click(QAbstractButton* button, std::function<void()> action)
{
    static constexpr const char* PRESSED_FOR = "pressed_for";
    // The id at press time is stored on the button itself, so each button of the row remembers its
    // own press.
    connect(button, &QAbstractButton::pressed, this,
            [this, button] { button->setProperty(PRESSED_FOR, QString::fromStdString(id_)); });
    connect(button, &QAbstractButton::clicked, this, [this, button, action = std::move(action)] {
        if (button->property(PRESSED_FOR).toString().toStdString() != id_) {
            if (button->isCheckable()) {
                // Qt has already flipped the button when clicked arrives, so flipping it again
                // restores the state. The blocker keeps listeners from hearing that second change.
                const QSignalBlocker quiet(button);
                button->setChecked(!button->isChecked());
            }
            return;
        }
        action();
    });
}

void ListRow::show_item(const std::string& id, bool selected)
{
    id_ = id;
    // setChecked does not emit clicked, so showing an item never runs the tick box's on_click
    // action.
    check_->setChecked(selected);
}

}  // namespace orvella::gui
