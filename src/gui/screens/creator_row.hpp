#pragma once

#include <functional>

#include <QString>

#include "gui/widgets/card.hpp"

class QCheckBox;
class QLabel;
class QPushButton;

namespace orvella::gui {

class ElidedLabel;

// Column widths shared by the header and the rows, so that they line up.
inline constexpr int CHECK_COLUMN_WIDTH = 28;
inline constexpr int CREATOR_STATUS_WIDTH = 150;
inline constexpr int CREATOR_ACTIONS_WIDTH = 280;
// The row's own inset plus the body's margin: where the header's columns start.
inline constexpr int ROW_SIDE_INSET = 12;
inline constexpr int BODY_SIDE_MARGIN = 2;

// Which of Start, Pause and Stop work; being recorded wins over the flag.
struct CreatorButtons {
    bool start = false;
    bool pause = false;
    bool stop = false;
};
CreatorButtons creator_buttons(bool recording, bool monitoring);

// One creator of the Creators screen: tick box, profile link and name,
// status, and the Start, Pause, Stop and remove buttons. The screen connects
// the buttons; the row only shows.
class CreatorRow final : public Card {
    Q_OBJECT
public:
    // `tooltip_source` gives the status column's tooltip each time it is about
    // to show (empty: none), so it is never older than the hover.
    CreatorRow(QWidget* parent, const QString& username, bool selected, std::function<QString()> tooltip_source);

    // The status text in its colour.
    void show_status(const QString& status);
    void show_buttons(const CreatorButtons& buttons);

    [[nodiscard]] QCheckBox* check_box() const { return check_; }
    [[nodiscard]] QPushButton* link_button() const { return link_; }
    [[nodiscard]] ElidedLabel* name_label() const { return name_; }
    [[nodiscard]] QLabel* status_label() const { return status_; }
    [[nodiscard]] QPushButton* start_button() const { return start_; }
    [[nodiscard]] QPushButton* pause_button() const { return pause_; }
    [[nodiscard]] QPushButton* stop_button() const { return stop_; }
    [[nodiscard]] QPushButton* remove_button() const { return remove_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<QString()> tooltip_source_;
    QCheckBox* check_ = nullptr;
    QPushButton* link_ = nullptr;
    ElidedLabel* name_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* remove_ = nullptr;
};

}  // namespace orvella::gui
