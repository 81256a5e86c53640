#pragma once

#include <QString>

#include "gui/screens/screen.hpp"

class QLabel;

namespace orvella::gui {

// Stands in for a tab whose screen is not part of the application yet: its
// title and a short note.
class PlaceholderScreen final : public Screen {
    Q_OBJECT
public:
    PlaceholderScreen(QWidget* parent, const QString& title);

    void on_show() override;
    [[nodiscard]] int shown_count() const { return shown_; }

private:
    int shown_ = 0;
};

}  // namespace orvella::gui
