#include "gui/theme_style.hpp"

#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include "gui/theme.hpp"

namespace orvella::gui {
namespace {

constexpr int INDICATOR_SIZE = 20;

void draw_check_box(const CheckBoxLook& look, const QStyleOption* option, QPainter* painter)
{
    const bool on = (option->state & QStyle::State_On) != 0;
    const bool partial = (option->state & QStyle::State_NoChange) != 0;
    const bool enabled = (option->state & QStyle::State_Enabled) != 0;
    const bool hovered = enabled && (option->state & QStyle::State_MouseOver) != 0;

    QColor fill = Qt::transparent;
    QColor border = QColor(look.border);
    if (hovered) {
        fill = border = QColor(look.hover);
    } else if (on || partial) {
        fill = border = QColor(look.fill);
    }
    if (!enabled) {
        fill.setAlphaF(fill.alphaF() * 0.5F);
        border.setAlphaF(border.alphaF() * 0.5F);
    }

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
    painter->setPen(QPen(border, 2));
    painter->setBrush(fill);
    painter->drawRoundedRect(box, 5, 5);

    painter->setPen(QPen(QColor(look.check_mark), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    if (partial) {
        painter->drawLine(QPointF(box.left() + box.width() * 0.28, box.center().y()),
                          QPointF(box.right() - box.width() * 0.28, box.center().y()));
    } else if (on) {
        QPainterPath tick;
        tick.moveTo(box.left() + box.width() * 0.25, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
        tick.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.32);
        painter->drawPath(tick);
    }
    painter->restore();
}

}  // namespace

ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    if (element == PE_IndicatorCheckBox && option != nullptr) {
        const auto* box = qobject_cast<const QCheckBox*>(widget);
        draw_check_box(box != nullptr ? checkbox_look(box) : checkbox_look(nullptr), option, painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) {
        return INDICATOR_SIZE;
    }
    if (metric == PM_CheckBoxLabelSpacing) {
        return 8;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int ThemeStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returned) const
{
    // Drop-down lists open below the menu, not over the current entry.
    if (hint == SH_ComboBox_Popup) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returned);
}

}  // namespace orvella::gui
