#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QString>

#include "core/monitor/monitor.hpp"
#include "gui/screens/list_row.hpp"

class QLabel;
class QPushButton;

namespace orvella::gui {

class ElidedLabel;

inline constexpr int CREATOR_STATUS_WIDTH = 150;
inline constexpr int CREATOR_ACTIONS_WIDTH = 280;

// Which of Start, Pause and Stop work; being recorded wins over the flag.
struct CreatorButtons {
    bool start = false;
    bool pause = false;
    bool stop = false;
};
CreatorButtons creator_buttons(bool recording, bool monitoring);

// The row's word on the creator's schedule, e.g. "Next check in 4 min,
// blocked 3 times."; empty when the loop does not watch the creator.
// `blocked`: refused checks in a row; the outlook's other troubled checks
// count as failed.
QString schedule_text(const CheckOutlook& outlook, int blocked);

// One creator of the Creators screen: tick box, profile link and name,
// status, and the Start, Pause, Stop and remove buttons. The screen connects
// the buttons; the row only shows.
class CreatorRow final : public ListRow {
    Q_OBJECT
public:
    // `tooltip_source` gives the status column's tooltip for the creator
    // shown, each time it is about to show (empty: none), so it is never
    // older than the hover.
    CreatorRow(QWidget* parent, std::function<QString(const std::string&)> tooltip_source);

    void show_creator(const std::string& username);
    // The status text in its colour.
    void show_status(const QString& status);
    void show_buttons(const CreatorButtons& buttons);

    [[nodiscard]] const std::string& username() const { return username_; }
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
    std::function<QString(const std::string&)> tooltip_source_;
    std::string username_;
    std::string_view status_color_;
    QPushButton* link_ = nullptr;
    ElidedLabel* name_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* remove_ = nullptr;
};

}  // namespace orvella::gui
