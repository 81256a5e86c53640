#pragma once

#include "core/services/json_store.hpp"
#include "gui/widgets/card.hpp"

class QCheckBox;
class QPushButton;

namespace orvella::gui {

class ElidedLabel;

inline constexpr int RECORDING_ACTIONS_WIDTH = 200;

// One recording of the Recordings screen: tick box, title over the meta
// line, and Play, Folder and delete. The screen connects the buttons.
class RecordingRow final : public Card {
    Q_OBJECT
public:
    RecordingRow(QWidget* parent, const Json& record, bool selected);

    [[nodiscard]] QCheckBox* check_box() const { return check_; }
    [[nodiscard]] ElidedLabel* title_label() const { return title_; }
    [[nodiscard]] ElidedLabel* meta_label() const { return meta_; }
    [[nodiscard]] QPushButton* play_button() const { return play_; }
    [[nodiscard]] QPushButton* folder_button() const { return folder_; }
    [[nodiscard]] QPushButton* remove_button() const { return remove_; }

private:
    QCheckBox* check_ = nullptr;
    ElidedLabel* title_ = nullptr;
    ElidedLabel* meta_ = nullptr;
    QPushButton* play_ = nullptr;
    QPushButton* folder_ = nullptr;
    QPushButton* remove_ = nullptr;
};

}  // namespace orvella::gui
