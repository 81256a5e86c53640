/*
 * Paints push buttons, check boxes and marked combo boxes in the application's own look on top of
 * Qt's Fusion style, and hands other elements on to Fusion. The style has no fields: button looks,
 * paddings and the option-menu mark are read from widget properties at the time of the call. The
 * overrides call one another, so a push button is split into bevel, label and focus ring, with
 * label and ring placed by subElementRect. Measuring and painting share the same constants and
 * properties, so the room that sizeFromContents adds is what the rectangle functions later take
 * off again.
 */
#include "gui/theme_style.hpp"

#include <algorithm>
#include <optional>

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
// Shared by the painting, the arrow's sub-control rectangle and the size hint, so a new width
// moves all three together.
constexpr int ARROW_PART_WIDTH = 28;
constexpr int MENU_RADIUS = 6;
constexpr qreal FOCUS_RING_WIDTH = 2.0;

// A widget without the property yields an invalid QVariant, which converts to false, so unmarked
// combo boxes stay with Fusion. Null is accepted because a style may be asked to draw without a
// widget.
bool is_option_menu(const QWidget* widget)
{
    return widget != nullptr && widget->property(OPTION_MENU_PROPERTY).toBool();
}

void draw_option_menu(const QStyleOptionComplex* option, QPainter* painter)
{
    const bool hovered = (option->state & QStyle::State_MouseOver) != 0 && (option->state & QStyle::State_Enabled);
    const QRectF whole = QRectF(option->rect);
    // QRectF::right() is the true edge (x + width), so no correction by one is needed here, unlike
    // the QRect arithmetic in subControlRect.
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
    // Covers the left 14 of the 28 pixels with a plain rectangle; united with the rounded one, it
    // fills in the two left corners and leaves the right ones round.
    left_half.addRect(arrow_part.adjusted(0, 0, -ARROW_PART_WIDTH / 2.0, 0));
    painter->setBrush(qcolor(hovered ? COLORS["secondary_hover"] : COLORS["secondary"]));
    painter->drawPath(right.united(left_half));

    QColor mark = qcolor(COLORS["text"]);
    if ((option->state & QStyle::State_Enabled) == 0) {
        mark = qcolor(COLORS["disabled_text"]);
    }
    painter->setPen(QPen(mark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    // The chevron is 8 px wide and 4 px tall around the centre of the arrow part, whatever the
    // height of the menu.
    const QPointF centre = arrow_part.center();
    QPainterPath chevron;
    chevron.moveTo(centre + QPointF(-4.0, -2.0));
    chevron.lineTo(centre + QPointF(0.0, 2.0));
    chevron.lineTo(centre + QPointF(4.0, -2.0));
    painter->drawPath(chevron);
    painter->restore();
}

// Hover takes precedence over the checked state for the colours, so an unchecked box under the
// pointer is filled as well, but without a tick. An idle unchecked box has only its border.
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
        // Halving the alpha fades a disabled box while keeping its hue; the transparent fill of an
        // unchecked box stays at zero. The mark keeps its full colour.
        fill.setAlphaF(fill.alphaF() * 0.5F);
        border.setAlphaF(border.alphaF() * 0.5F);
    }

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The 2 px pen is centred on the outline, so the inset of 1 keeps the stroke inside the
    // rectangle: in a 20 px indicator the outline runs from 1 to 19 and the stroke covers 0 to 2
    // on the left.
    const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
    painter->setPen(QPen(border, 2));
    painter->setBrush(fill);
    painter->drawRoundedRect(box, 5, 5);

    painter->setPen(QPen(QColor(look.check_mark), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    // The partial state is tested first, so it gives a dash even if the checked flag is set too.
    if (partial) {
        painter->drawLine(QPointF(box.left() + box.width() * 0.28, box.center().y()),
                          QPointF(box.right() - box.width() * 0.28, box.center().y()));
    } else if (on) {
        QPainterPath tick;
        // The points are fractions of the inset box, so the tick scales with it. For a box from 1
        // to 19 it starts at about (5.5, 10.4), turns at (8.7, 13.6) and ends at (14.7, 6.8).
        tick.moveTo(box.left() + box.width() * 0.25, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
        tick.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.32);
        painter->drawPath(tick);
    }
    painter->restore();
}

// An empty result means that the button was never given a look, and callers then leave it to
// Fusion.
std::optional<ButtonLook> look_of(const QWidget* widget)
{
    if (widget == nullptr) {
        return std::nullopt;
    }
    const QVariant stored = widget->property(BUTTON_LOOK_PROPERTY);
    // Comparing the exact type matters: value() on an unset or foreign property would return a
    // default-constructed ButtonLook, and unstyled buttons would be drawn with it.
    if (stored.metaType() != QMetaType::fromType<ButtonLook>()) {
        return std::nullopt;
    }
    return stored.value<ButtonLook>();
}

// Dereferences the widget unchecked; callers first get a look from look_of, which rejects null. A
// stored padding of 0 is valid and is kept, not replaced by the usual 12.
int padding_of(const QWidget* widget)
{
    const QVariant stored = widget->property(BUTTON_PADDING_PROPERTY);
    return stored.isValid() ? stored.toInt() : BUTTON_PADDING;
}

QColor look_color(const QString& value)
{
    return value.isEmpty() ? QColor(Qt::transparent) : QColor(value);
}

// A disabled button without a disabled colour falls back to its normal text colour, and an empty
// text colour in turn to white.
QColor label_color(const ButtonLook& look, bool enabled)
{
    if (!enabled && !look.disabled_text.isEmpty()) {
        return QColor(look.disabled_text);
    }
    return look.text.isEmpty() ? qcolor(ON_FILL_TEXT) : QColor(look.text);
}

// Inverse of the push-button case in sizeFromContents. With a 1 px border and 12 px padding, a 100
// x 30 button leaves 74 x 28 for the label; padding counts only at the sides.
QRect button_contents(const QRect& rect, const ButtonLook& look, int padding)
{
    const int side = look.border_width + padding;
    return rect.adjusted(side, look.border_width, -side, -look.border_width);
}

// A uniform border the way style sheets draw one: edge by edge (bottom,
// right, left, top), each a straight band between the corners and the two
// half corners next to it as arcs of the band's width.
void draw_border(QPainter* painter, const QRectF& whole, qreal width, qreal radius, const QColor& color)
{
    // The arcs follow the middle of the border line. With radius 6 and width 2 each corner square
    // is 10 px wide and begins 1 px inside the edge; the pen then covers radii 4 to 6, flush with
    // the straight bands.
    const qreal size = 2 * radius - width;
    const qreal near = width / 2;
    const qreal far = 2 * radius - width / 2;
    const QRectF top_left(whole.left() + near, whole.top() + near, size, size);
    const QRectF top_right(whole.right() - far, whole.top() + near, size, size);
    const QRectF bottom_left(whole.left() + near, whole.bottom() - far, size, size);
    const QRectF bottom_right(whole.right() - far, whole.bottom() - far, size, size);
    // Relies on the caller having dropped any radius that does not fit, since these lengths would
    // otherwise turn negative. With radius 0 the bands run the full width and height.
    const qreal across = whole.width() - 2 * radius;
    const qreal down = whole.height() - 2 * radius;
    struct Edge {
        QRectF band;
        QRectF first_corner;
        int first_start;  // degrees
        int first_span;
        QRectF second_corner;
        int second_start;
        int second_span;
    };
    // Angles count from three o'clock, positive being counter-clockwise. The bottom edge thus
    // sweeps from -90 by -45 into the bottom-left corner and by +45 into the bottom-right one, and
    // neighbouring edges meet on the diagonals.
    const Edge edges[] = {
        {{whole.left() + radius, whole.bottom() - width, across, width}, bottom_left, -90, -45, bottom_right, -90, 45},
        {{whole.right() - width, whole.top() + radius, width, down}, top_right, 45, -45, bottom_right, 315, 45},
        {{whole.left(), whole.top() + radius, width, down}, top_left, 135, 45, bottom_left, 180, 45},
        {{whole.left() + radius, whole.top(), across, width}, top_left, 135, -45, top_right, 45, 45},
    };
    // Square caps overlap the half corners where they meet, as in a style sheet.
    const QPen arc_pen(color, width, Qt::SolidLine, Qt::SquareCap);
    for (const Edge& edge : edges) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawRect(edge.band);
        if (radius > 0) {
            painter->setPen(arc_pen);
            painter->setBrush(Qt::NoBrush);
            // drawArc takes sixteenths of a degree, so a span of 45 is passed as 720.
            painter->drawArc(edge.first_corner, edge.first_start * 16, edge.first_span * 16);
            painter->drawArc(edge.second_corner, edge.second_start * 16, edge.second_span * 16);
        }
    }
}

void draw_button_bevel(const ButtonLook& look, const QStyleOption* option, QPainter* painter)
{
    const bool enabled = (option->state & QStyle::State_Enabled) != 0;
    // Being pressed is enough without the pointer, so a button held down with the Space key shows
    // the hover fill too.
    const bool lit =
        (enabled && (option->state & QStyle::State_MouseOver) != 0) || (option->state & QStyle::State_Sunken) != 0;
    const QColor fill = look_color(lit ? look.hover : look.fill);
    const QColor border = look_color(look.border_color);
    const QRectF whole(option->rect);
    const qreal width = std::max(0, look.border_width);
    // Corners that do not fit are square, as in a style sheet.
    qreal radius = std::max(0, look.radius);
    // A radius of 6 needs at least 12 px both ways; on a button 10 px high it becomes 0. This also
    // keeps the lengths in draw_border from going negative.
    if (2 * radius > whole.width() || 2 * radius > whole.height()) {
        radius = 0;
    }

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (fill.alpha() > 0) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        if (radius > 0) {
            // Rounded fills reach to the middle of the border line.
            const QRectF middle = whole.adjusted(width / 2, width / 2, -width / 2, -width / 2);
            painter->drawRoundedRect(middle, radius - width / 2, radius - width / 2);
        } else {
            painter->drawRect(whole);
        }
    }
    // Drawn after the fill, so that the border covers the fill's outer edge.
    if (width > 0 && border.alpha() > 0) {
        draw_border(painter, whole, width, radius, border);
    }
    painter->restore();
}

}  // namespace

// Naming Fusion keeps the base the same on every desktop, where a proxy without a base would take
// the platform's own style. QProxyStyle takes ownership of the created style.
ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    if (element == PE_FrameFocusRect && option != nullptr) {
        // Fusion's frame is a faint tint that disappears on filled buttons; a
        // keyboard user must see at once which control Enter or Space acts on.
        // Shown, as by Fusion, once the focus has moved by keyboard.
        if ((option->state & State_KeyboardFocusChange) == 0) {
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(qcolor(COLORS["text"]), FOCUS_RING_WIDTH));
        painter->setBrush(Qt::NoBrush);
        // Half the pen width, so that the whole ring lies within the given rectangle and is not
        // clipped at the widget's edge.
        const qreal inset = FOCUS_RING_WIDTH / 2.0;
        painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 4, 4);
        painter->restore();
        return;
    }
    if (element == PE_IndicatorCheckBox && option != nullptr) {
        const auto* box = qobject_cast<const QCheckBox*>(widget);
        // An indicator may be drawn for something other than a QCheckBox, such as an item in a
        // view; checkbox_look is then asked with null.
        draw_check_box(box != nullptr ? checkbox_look(box) : checkbox_look(nullptr), option, painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    // The cast gives null for a null option or one of another type, and such calls go to Fusion
    // like those for unstyled buttons.
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const bool push_button = element == CE_PushButton || element == CE_PushButtonBevel || element == CE_PushButtonLabel;
    const std::optional<ButtonLook> look = push_button && button != nullptr ? look_of(widget) : std::nullopt;
    if (!look) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    switch (element) {
    case CE_PushButton: {
        // Bevel, label and ring go back through the overrides in painting order, the ring last so
        // that the fill cannot hide it.
        drawControl(CE_PushButtonBevel, button, painter, widget);
        QStyleOptionButton contents(*button);
        contents.rect = subElementRect(SE_PushButtonContents, button, widget);
        drawControl(CE_PushButtonLabel, &contents, painter, widget);
        if ((button->state & State_HasFocus) != 0) {
            QStyleOptionFocusRect focus;
            // Copies the common part of the option, including the keyboard-focus flag without
            // which drawPrimitive draws no ring. The rectangle must be set afterwards, as the copy
            // overwrites it.
            focus.QStyleOption::operator=(*button);
            focus.rect = subElementRect(SE_PushButtonFocusRect, button, widget);
            drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
        }
        return;
    }
    case CE_PushButtonBevel:
        draw_button_bevel(*look, button, painter);
        return;
    // Only CE_PushButtonLabel gets here, since the look is fetched for just three elements. Fusion
    // still lays out the text and icon; the colour goes in through a copy of the option, leaving
    // the caller's palette alone.
    default: {
        QStyleOptionButton label(*button);
        label.palette.setColor(QPalette::ButtonText, label_color(*look, (button->state & State_Enabled) != 0));
        QProxyStyle::drawControl(element, &label, painter, widget);
        return;
    }
    }
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    if (control == CC_ComboBox && option != nullptr && is_option_menu(widget)) {
        // Paints only the field and arrow; the current entry's text is a separate control element
        // that Qt draws afterwards.
        draw_option_menu(option, painter);
        // A key changes the choice at once, so the menu that takes keys must show it.
        if ((option->state & State_HasFocus) != 0) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(*option);
            // Widens the text area to leave a small gap on both sides. In a 200 px wide menu the
            // text spans pixels 10 to 165 and the ring 4 to 167, while the arrow part starts at
            // 172.
            focus.rect = subControlRect(CC_ComboBox, option, SC_ComboBoxEditField, widget).adjusted(-6, 4, 2, -4);
            drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
        }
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
            // QRect::right() is the last pixel, not the edge, hence the + 1: in a menu 200 px wide
            // at x = 0 the arrow covers 172 to 199, matching what draw_option_menu paints.
            return {whole.right() - ARROW_PART_WIDTH + 1, whole.top(), ARROW_PART_WIDTH, whole.height()};
        case SC_ComboBoxEditField:
            // The 10 px on the left and 6 px before the arrow are also added in sizeFromContents;
            // change them in both places, or long entries get cut off.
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

QRect ThemeStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    const bool push_button =
        element == SE_PushButtonContents || element == SE_PushButtonFocusRect || element == SE_PushButtonBevel;
    if (push_button && option != nullptr) {
        if (const auto look = look_of(widget)) {
            // The whole button is bevel and click area; the focus ring runs
            // just inside its edge, clear of the label on the narrowest button.
            if (element == SE_PushButtonBevel) {
                return option->rect;
            }
            if (element == SE_PushButtonFocusRect) {
                // Keeps the ring off the border: a borderless button gets an inset of 2, a 2 px
                // border one of 3.
                const int inset = std::max(2, look->border_width + 1);
                return option->rect.adjusted(inset, inset, -inset, -inset);
            }
            return button_contents(option->rect, *look, padding_of(widget));
        }
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QSize ThemeStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const
{
    if (type == CT_PushButton) {
        // The label's own size plus padding and border, nothing more.
        if (const auto look = look_of(widget)) {
            // A 60 x 16 label with a 1 px border and 12 px padding asks for 86 x 18, from which
            // button_contents gets the same 60 x 16 back.
            const int side = look->border_width + padding_of(widget);
            return size + QSize(2 * side, 2 * look->border_width);
        }
    }
    if (type == CT_ComboBox && is_option_menu(widget)) {
        // Adds 44 px to the width for the text margins and arrow. The height gains 12 px but is at
        // least 32: a 16 px content gives 32, a 24 px one 36.
        return {size.width() + 10 + ARROW_PART_WIDTH + 6, std::max(size.height() + 12, 32)};
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

// These sizes ignore the widget, so they hold for check boxes without a look of their own too.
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

// Both answers apply to combo boxes and line edits in general, not only to those marked or styled
// by the application.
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
