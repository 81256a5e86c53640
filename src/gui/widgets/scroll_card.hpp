#pragma once

#include <optional>
#include <utility>

#include <QColor>
#include <QPointer>

#include "gui/widgets/card.hpp"

class QScrollBar;

namespace orvella::gui {

// Frame options of the scrolling containers; unset values take the
// container's defaults. ScrollOptions().radius(8).border(qcolor(COLORS["border"]), 1)
struct ScrollOptions {
    std::optional<QColor> fill;
    std::optional<int> corner_radius;
    int border_width = 0;
    QColor border_color = Qt::transparent;
    std::optional<int> min_width;  // accepted for the table, not used

    ScrollOptions& fill_color(const QColor& value)
    {
        fill = value;
        return *this;
    }
    ScrollOptions& radius(int value)
    {
        corner_radius = value;
        return *this;
    }
    ScrollOptions& border(const QColor& color, int width)
    {
        border_color = color;
        border_width = width;
        return *this;
    }
    ScrollOptions& minimum_width(int value)
    {
        min_width = value;
        return *this;
    }
};

// The new top of the view (a fraction of the scroll region) after one wheel
// event: a step proportional to the visible part, capped at 12 % of it.
// Positive delta scrolls up. `mac` selects the per-unit formula for macOS.
double smooth_scroll_top(double first, double last, double delta, bool mac);

// A card with a canvas that shows a full-width content frame and scrolls it
// vertically with its own scroll bar and with the wheel.
class ScrollCard : public Card {
    Q_OBJECT
public:
    // Re-syncs width and scroll region once the thread is next idle.
    void sync();
    // Redraws the canvas and its content and keeps the view where it was.
    void force_paint();

    // The visible part as fractions of the scroll region: top, bottom.
    [[nodiscard]] std::pair<double, double> view() const;
    // Moves the top of the view to a fraction of the scroll region.
    void move_view_to(double first);
    // The smooth scroll of one wheel event.
    void scroll_wheel(double delta);
    // Once the content is laid out, scrolls just enough to show `widget`, a
    // widget inside the content: a message below the fold is otherwise missed.
    void bring_into_view(QWidget* widget);
    [[nodiscard]] int scroll_region_height() const { return region_height_; }
    [[nodiscard]] int view_offset() const { return offset_; }
    [[nodiscard]] bool wheel_active() const { return wheel_active_; }
    [[nodiscard]] QWidget* canvas() const { return canvas_; }
    [[nodiscard]] QScrollBar* scroll_bar() const { return bar_; }

protected:
    // `inset` keeps canvas and bar off the card's edges.
    ScrollCard(QWidget* parent, const ScrollOptions& options, const QColor& default_fill, int default_radius, int inset,
               const QColor& canvas_color);
    // The frame that scrolls; it becomes a child of the canvas.
    void set_content(QWidget* content);
    // Width and scroll region from the canvas width and the content's height.
    void resync();

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void activate_wheel();
    void deactivate_wheel();
    [[nodiscard]] bool contains_widget(const QWidget* widget) const;
    void set_offset(int offset);
    void update_bar();
    [[nodiscard]] int line_step() const;

    QWidget* canvas_ = nullptr;
    QScrollBar* bar_ = nullptr;
    QPointer<QWidget> content_;
    int region_height_ = 1;
    int offset_ = 0;
    bool wheel_active_ = false;
    bool sync_pending_ = false;
    bool in_resync_ = false;
};

}  // namespace orvella::gui
