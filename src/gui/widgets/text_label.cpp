#include "gui/widgets/text_label.hpp"

#include <QLabel>

#include "gui/theme.hpp"

namespace orvella::gui {

QLabel* make_text_label(QWidget* parent, const QString& text, int pixel_size, bool bold, std::string_view hex)
{
    auto* label = new QLabel(text, parent);
    label->setFont(ui_font(pixel_size, bold));
    label->setTextFormat(Qt::PlainText);
    set_text_color(label, hex);
    return label;
}

}  // namespace orvella::gui
