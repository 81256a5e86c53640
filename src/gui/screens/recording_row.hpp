#pragma once

#include "core/services/json_store.hpp"
#include "core/services/live_parts.hpp"
#include "gui/screens/list_row.hpp"

class QPushButton;

namespace orvella::gui {

class ElidedLabel;

inline constexpr int JOIN_BUTTON_WIDTH = 96;
inline constexpr int RECORDING_ACTIONS_WIDTH = 200 + JOIN_BUTTON_WIDTH + 6;

// One recording of the Recordings screen: tick box, title over the meta
// line, and Play, Folder and delete. A part of a live of several parts also
// offers "Join parts" beside its meta line. The screen connects the buttons.
class RecordingRow final : public ListRow {
    Q_OBJECT
public:
    explicit RecordingRow(QWidget* parent);

    // `place`: where the record stands among the parts of its live.
    void show_recording(const Json& record, PartPlace place = {});

    // The record shown, as the store gave it.
    [[nodiscard]] const Json& record() const { return record_; }
    [[nodiscard]] ElidedLabel* title_label() const { return title_; }
    [[nodiscard]] ElidedLabel* meta_label() const { return meta_; }
    [[nodiscard]] QPushButton* play_button() const { return play_; }
    [[nodiscard]] QPushButton* folder_button() const { return folder_; }
    [[nodiscard]] QPushButton* remove_button() const { return remove_; }
    [[nodiscard]] QPushButton* join_button() const { return join_; }

private:
    Json record_;
    ElidedLabel* title_ = nullptr;
    ElidedLabel* meta_ = nullptr;
    QPushButton* play_ = nullptr;
    QPushButton* folder_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* join_ = nullptr;
};

}  // namespace orvella::gui
