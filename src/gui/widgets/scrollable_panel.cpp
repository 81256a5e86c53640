/*
 * Gives the scrolling card one empty, named widget as its content and keeps the pointer for
 * callers to fill.
 */
#include "gui/widgets/scrollable_panel.hpp"

#include "gui/theme.hpp"

namespace orvella::gui {

ScrollablePanel::ScrollablePanel(QWidget* parent, const ScrollOptions& options)
    : ScrollCard(parent, options, qcolor(COLORS["bg"]), 0, 0, options.fill.value_or(qcolor(COLORS["bg"])))
{
    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("body"));
    set_content(body_);
}

}  // namespace orvella::gui
