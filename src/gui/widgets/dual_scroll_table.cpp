/*
 * Builds a scrolling card whose content stacks a header widget above a body widget. clear_body
 * empties the body alone; both it and show_top return to the top at once and leave the measuring
 * to a later sync, so rows added in the same call are measured together.
 */
#include "gui/widgets/dual_scroll_table.hpp"

#include <QLayout>
#include <QVBoxLayout>

#include "gui/theme.hpp"

namespace orvella::gui {

DualScrollTable::DualScrollTable(QWidget* parent, const ScrollOptions& options)
    : ScrollCard(parent, options, qcolor(COLORS["surface"]), 12, 10, qcolor(COLORS["surface"]))
{
    inner_ = new QWidget;
    inner_->setObjectName(QStringLiteral("inner"));
    header_ = new QWidget(inner_);
    header_->setObjectName(QStringLiteral("header"));
    body_ = new QWidget(inner_);
    body_->setObjectName(QStringLiteral("body"));

    auto* stack = new QVBoxLayout(inner_);
    stack->setContentsMargins(2, 2, 2, 2);
    stack->setSpacing(6);
    stack->addWidget(header_);
    stack->addWidget(body_);
    set_content(inner_);
}

void DualScrollTable::clear_body()
{
    if (QLayout* layout = body_->layout()) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item;  // spacers and nested layouts; widgets are handled below
        }
    }
    // findChildren returns its own list, so detaching children does not disturb the loop; deeper
    // widgets go with their parents.
    for (QWidget* child : body_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    show_top();
}

void DualScrollTable::show_top()
{
    move_view_to(0.0);
    sync();
}

}  // namespace orvella::gui
