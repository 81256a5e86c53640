#pragma once

#include <QColor>
#include <QFrame>

namespace orvella::gui {

// A frame that paints a rounded fill with an optional border. Painting it
// ourselves keeps the look off the children, which a style sheet on a frame
// would cascade into (every QLabel is a QFrame).
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

    void set_fill(const QColor& fill);
    void set_radius(int radius);
    void set_border(const QColor& color, int width);

    [[nodiscard]] QColor fill() const { return fill_; }
    [[nodiscard]] int radius() const { return radius_; }
    [[nodiscard]] QColor border_color() const { return border_color_; }
    [[nodiscard]] int border_width() const { return border_width_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_ = Qt::transparent;
    int radius_ = 0;
    QColor border_color_ = Qt::transparent;
    int border_width_ = 0;
};

}  // namespace orvella::gui
