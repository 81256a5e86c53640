#include "gui/theme_style.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include "gui/theme.hpp"

namespace orvella::gui {
namespace {

constexpr int INDICATOR_SIZE = 20;
constexpr int ARROW_PART_WIDTH = 28;
constexpr int MENU_RADIUS = 6;

bool is_option_menu(const QWidget* widget)
{
    return widget != nullptr && widget->property(OPTION_MENU_PROPERTY).toBool();
}

void draw_option_menu(const QStyleOptionComplex* option, QPainter* painter)
{
    const bool hovered = (option->state & QStyle::State_MouseOver) != 0 && (option->state & QStyle::State_Enabled);
    const QRectF whole = QRectF(option->rect);
    const QRectF arrow_part(whole.right() - ARROW_PART_WIDTH, whole.top(), ARROW_PART_WIDTH, whole.height());

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(qcolor(COLORS["input"]));
    painter->drawRoundedRect(whole, MENU_RADIUS, MENU_RADIUS);

    // The arrow part: rounded on the right, square where it meets the field.
    QPainterPath right;
    right.addRoundedRect(arrow_part, MENU_RADIUS, MENU_RADIUS);
    QPainterPath left_half;
    left_half.addRect(arrow_part.adjusted(0, 0, -ARROW_PART_WIDTH / 2.0, 0));
    painter->setBrush(qcolor(hovered ? COLORS["secondary_hover"] : COLORS["secondary"]));
    painter->drawPath(right.united(left_half));

    QColor mark = qcolor(COLORS["text"]);
    if ((option->state & QStyle::State_Enabled) == 0) {
        mark = qcolor(COLORS["disabled_text"]);
    }
    painter->setPen(QPen(mark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    const QPointF centre = arrow_part.center();
    QPainterPath chevron;
    chevron.moveTo(centre + QPointF(-4.0, -2.0));
    chevron.lineTo(centre + QPointF(0.0, 2.0));
    chevron.lineTo(centre + QPointF(4.0, -2.0));
    painter->drawPath(chevron);
    painter->restore();
}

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

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    if (control == CC_ComboBox && option != nullptr && is_option_menu(widget)) {
        draw_option_menu(option, painter);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect ThemeStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                 const QWidget* widget) const
{
    if (control == CC_ComboBox && option != nullptr && is_option_menu(widget)) {
        const QRect whole = option->rect;
        switch (sub) {
        case SC_ComboBoxArrow:
            return {whole.right() - ARROW_PART_WIDTH + 1, whole.top(), ARROW_PART_WIDTH, whole.height()};
        case SC_ComboBoxEditField:
            return whole.adjusted(10, 0, -(ARROW_PART_WIDTH + 6), 0);
        case SC_ComboBoxFrame:
        case SC_ComboBoxListBoxPopup:
            return whole;
        default:
            break;
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

QSize ThemeStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const
{
    if (type == CT_ComboBox && is_option_menu(widget)) {
        return {size.width() + 10 + ARROW_PART_WIDTH + 6, std::max(size.height() + 12, 32)};
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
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
    // Masked entries show a bullet for every typed character.
    if (hint == SH_LineEdit_PasswordCharacter) {
        return 0x2022;
    }
    return QProxyStyle::styleHint(hint, option, widget, returned);
}

}  // namespace orvella::gui
