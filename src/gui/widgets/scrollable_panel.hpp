#pragma once

#include "gui/widgets/scroll_card.hpp"

namespace orvella::gui {

// A plain vertical scrolling area: callers fill `body()`, which always takes
// the full width. Default fill `bg`, square corners, canvas flush with the edges.
class ScrollablePanel final : public ScrollCard {
    Q_OBJECT
public:
    explicit ScrollablePanel(QWidget* parent, const ScrollOptions& options = {});

    [[nodiscard]] QWidget* body() const { return body_; }

private:
    QWidget* body_ = nullptr;
};

}  // namespace orvella::gui
