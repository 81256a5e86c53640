/*
 * Fills a screen with the given title and a fixed note that the section is unavailable, and counts
 * how often it is shown.
 */
#include "gui/screens/placeholder_screen.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "gui/theme.hpp"

namespace orvella::gui {

PlaceholderScreen::PlaceholderScreen(QWidget* parent, const QString& title) : Screen(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(6);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(ui_font(22, true));
    set_text_color(heading, COLORS["text"]);
    auto* note = new QLabel(QStringLiteral("This section is not available in this build."), this);
    note->setFont(ui_font(13));
    set_text_color(note, COLORS["muted"]);
    column->addWidget(heading);
    column->addWidget(note);
    // Takes up the spare height, so heading and note stay together at the top.
    column->addStretch(1);
}

void PlaceholderScreen::on_show()
{
    ++shown_;
}

}  // namespace orvella::gui
