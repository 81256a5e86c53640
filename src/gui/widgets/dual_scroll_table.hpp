#pragma once

#include "gui/widgets/scroll_card.hpp"

namespace orvella::gui {

// A rounded card that scrolls a header and a body together (the header is
// part of the scrolled content, not pinned). Default fill `surface`, radius 12,
// canvas and bar 10 px inside the card.
class DualScrollTable final : public ScrollCard {
    Q_OBJECT
public:
    explicit DualScrollTable(QWidget* parent, const ScrollOptions& options = {});

    [[nodiscard]] QWidget* inner() const { return inner_; }
    [[nodiscard]] QWidget* header() const { return header_; }
    [[nodiscard]] QWidget* body() const { return body_; }

    // Removes every widget (and layout item) from the body, shows the top
    // again and re-syncs when idle. Safe to call from a row's own button:
    // the widgets are hidden and detached at once and deleted later.
    void clear_body();
    // Shows the top again and re-syncs when idle, keeping the body's widgets
    // (for callers that update their rows in place).
    void show_top();

private:
    QWidget* inner_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* body_ = nullptr;
};

}  // namespace orvella::gui
