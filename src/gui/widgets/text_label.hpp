#pragma once

#include <string_view>

#include <QString>

class QFont;
class QLabel;
class QWidget;

namespace orvella::gui {

// A plain-text label in the theme's font at `pixel_size`, in the colour `hex`.
// Plain text because labels often carry user data (names, titles, paths) that
// must never be read as markup.
QLabel* make_text_label(QWidget* parent, const QString& text, int pixel_size, bool bold, std::string_view hex);

// A tooltip that shows `text` exactly as it is. Qt reads a tooltip as rich
// text when it looks like markup, and rich text loads the images it names:
// a stream title "<img src=/dev/zero>" would make the window read that file
// on hover. Outside text is therefore escaped into a paragraph of its own.
// Empty text gives an empty tooltip (none).
QString plain_tooltip(const QString& text);

// `text` wrapped at `width` into at most `max_lines` lines joined by "\n";
// when it needs more, the last line ends in "…".
QString elide_lines(const QString& text, const QFont& font, int width, int max_lines);

}  // namespace orvella::gui
