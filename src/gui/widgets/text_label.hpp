#pragma once

#include <string_view>

#include <QString>

class QLabel;
class QWidget;

namespace orvella::gui {

// A plain-text label in the theme's font at `pixel_size`, in the colour `hex`.
// Plain text because labels often carry user data (names, titles, paths) that
// must never be read as markup.
QLabel* make_text_label(QWidget* parent, const QString& text, int pixel_size, bool bold, std::string_view hex);

}  // namespace orvella::gui
