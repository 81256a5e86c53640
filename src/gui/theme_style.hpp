#pragma once

#include <QProxyStyle>

namespace orvella::gui {

// Fusion with the application's own push buttons (drawn from the ButtonLook
// that set_button_look leaves on the widget), check boxes (a rounded box in
// the colours that style_checkbox leaves on the widget, a white tick when
// checked) and option menus (a rounded field with a shaded arrow part on the
// right).
class ThemeStyle final : public QProxyStyle {
    Q_OBJECT
public:
    ThemeStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override;
};

// Marks a combo box for the option-menu drawing above.
inline constexpr const char* OPTION_MENU_PROPERTY = "orvella_option_menu";
// The ButtonLook of a push button drawn above, and its side padding in pixels
// when it is not the usual one.
inline constexpr const char* BUTTON_LOOK_PROPERTY = "orvella_button_look";
inline constexpr const char* BUTTON_PADDING_PROPERTY = "orvella_button_padding";
inline constexpr int BUTTON_PADDING = 12;

}  // namespace orvella::gui
