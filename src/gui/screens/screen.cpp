/*
 * Paints a screen's whole area in the `bg` colour: auto-fill makes Qt use the palette's Window
 * role.
 */
#include "gui/screens/screen.hpp"

#include "gui/theme.hpp"

namespace orvella::gui {

Screen::Screen(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, qcolor(COLORS["bg"]));
    setPalette(palette);
}

}  // namespace orvella::gui
