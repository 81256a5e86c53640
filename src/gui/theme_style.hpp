#pragma once

#include <QProxyStyle>

namespace orvella::gui {

// Fusion with the application's own check boxes (a rounded box in the colours
// that style_checkbox leaves on the widget, a white tick when checked) and
// option menus (a rounded field with a shaded arrow part on the right).
class ThemeStyle final : public QProxyStyle {
    Q_OBJECT
public:
    ThemeStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override;
};

// Marks a combo box for the option-menu drawing above.
inline constexpr const char* OPTION_MENU_PROPERTY = "orvella_option_menu";

}  // namespace orvella::gui
