/*
 * Stores a fill, a corner radius and a border, and paints them as one rectangle behind the
 * children. Each setter schedules a repaint with update(), so several changes in a row can share
 * one paint.
 */
#include "gui/widgets/card.hpp"

#include <QPainter>
#include <QPainterPath>

namespace orvella::gui {

Card::Card(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

void Card::set_fill(const QColor& fill)
{
    fill_ = fill;
    update();
}

void Card::set_radius(int radius)
{
    radius_ = radius < 0 ? 0 : radius;
    update();
}

void Card::set_border(const QColor& color, int width)
{
    border_color_ = color;
    border_width_ = width < 0 ? 0 : width;
    update();
}

void Card::paintEvent(QPaintEvent* /*event*/)
{
    if (fill_.alpha() == 0 && (border_width_ == 0 || border_color_.alpha() == 0)) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, radius_ > 0);
    // A pen is centred on its path, so the outline moves in by half the width: a 2 px border on a
    // 100 px wide card is drawn along 1 and 99 and stays inside.
    const qreal half = border_width_ / 2.0;
    const QRectF outline = QRectF(rect()).adjusted(half, half, -half, -half);
    if (border_width_ > 0) {
        painter.setPen(QPen(border_color_, border_width_));
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(fill_);
    if (radius_ > 0) {
        painter.drawRoundedRect(outline, radius_, radius_);
    } else {
        painter.drawRect(outline);
    }
}

}  // namespace orvella::gui
