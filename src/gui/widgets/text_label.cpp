/*
 * Turns outside strings into plain label text, escaped tooltip HTML or a wrapped and shortened
 * block of lines, with no state shared between the functions.
 */
#include "gui/widgets/text_label.hpp"

#include <algorithm>

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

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

QString plain_tooltip(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    // pre-wrap keeps every space and line break and still wraps a long title.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString elide_lines(const QString& text, const QFont& font, int width, int max_lines)
{
    // Line breaks in the text stay breaks; the layout honours this one.
    QString flowing = text;
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // Each line needs its width before the next is created, since that width decides where the
    // next one starts.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, with its breaks as spaces, and
        // elides it to the width. With max_lines 2 that is the line at index 1; 0 or less counts
        // as 1.
        if (static_cast<int>(lines.size()) == std::max(max_lines, 1) - 1) {
            QString rest = flowing.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.push_back(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        QString shown = flowing.mid(line.textStart(), line.textLength());
        // The line's length includes the separator that ended it, which would otherwise add a
        // second break to the joined text.
        shown.remove(QChar::LineSeparator);
        lines.push_back(shown);
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace orvella::gui
