#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include <QString>

#include "gui/widgets/card.hpp"

class QAbstractButton;
class QCheckBox;
class QHBoxLayout;
class QPushButton;

namespace orvella::gui {

// Column widths shared by the headers and the rows, so that they line up.
inline constexpr int CHECK_COLUMN_WIDTH = 28;
// The row's own inset plus the body's margin: where the header's columns start.
inline constexpr int ROW_SIDE_INSET = 12;
inline constexpr int BODY_SIDE_MARGIN = 2;
// Space above and below each row; it also sits above an empty list's message.
inline constexpr int ROW_GAP = 3;

// One row of a list screen: the rounded frame of fixed height with the tick
// box in its first column. Rows are kept across refreshes and shown for
// whichever item the page puts there, so the item's id lives on the row.
class ListRow : public Card {
    Q_OBJECT
public:
    // `padding` is the space above and below the columns.
    ListRow(QWidget* parent, int height, int padding);

    void show_item(const std::string& id, bool selected);

    [[nodiscard]] const std::string& id() const { return id_; }
    [[nodiscard]] QCheckBox* check_box() const { return check_; }

    // Runs `action` when `button` of this row is clicked, but only if the
    // row still shows the item it showed when the button went down. A
    // refresh between press and release puts another item on the row, and
    // the release must not act on that one (a tick box gets its old state
    // back instead).
    void on_click(QAbstractButton* button, std::function<void()> action);

protected:
    // The columns after the tick box, added by the derived row.
    [[nodiscard]] QHBoxLayout* columns() const { return columns_; }
    // The last column: buttons at the right edge, made with it as parent
    // and then placed with add_actions.
    QWidget* add_action_column(int width);
    // The "🗑" button of the action column.
    static QPushButton* make_remove_button(QWidget* actions, const QString& tooltip);
    static void add_actions(QWidget* actions, std::initializer_list<QPushButton*> buttons);

private:
    std::string id_;
    QHBoxLayout* columns_ = nullptr;
    QCheckBox* check_ = nullptr;
};

}  // namespace orvella::gui
