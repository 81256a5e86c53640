#include "gui/screens/recording_row.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/screens/creator_row.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/screens/recordings_list.hpp"
#include "gui/theme.hpp"

namespace orvella::gui {

RecordingRow::RecordingRow(QWidget* parent, const Json& record, bool selected) : Card(parent)
{
    set_fill(qcolor(COLORS["row"]));
    set_radius(10);
    set_border(qcolor(COLORS["border"]), 1);
    setFixedHeight(72);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(ROW_SIDE_INSET, 12, ROW_SIDE_INSET, 12);
    columns->setSpacing(0);

    check_ = new QCheckBox(this);
    check_->setFixedWidth(CHECK_COLUMN_WIDTH);
    style_checkbox(check_);
    check_->setChecked(selected);
    columns->addWidget(check_);
    columns->addSpacing(12);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(4);
    title_ = new ElidedLabel(this, recording_title(record), 14, true, "text");
    title_->setObjectName(QStringLiteral("title"));
    meta_ = new ElidedLabel(this, recording_meta_line(record), 12, false, "muted");
    meta_->setObjectName(QStringLiteral("meta"));
    text->addWidget(title_);
    text->addWidget(meta_);
    columns->addLayout(text, 1);

    auto* actions = new QWidget(this);
    actions->setFixedWidth(RECORDING_ACTIONS_WIDTH);
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    buttons->addStretch(1);
    play_ = make_button(actions, QStringLiteral("Play"), 70, 28, style_primary_button);
    folder_ = make_button(actions, QStringLiteral("Folder"), 70, 28, style_secondary_button);
    remove_ = make_button(actions, QStringLiteral("\U0001F5D1"), 36, 28, style_ghost_danger);
    remove_->setObjectName(QStringLiteral("remove"));
    remove_->setToolTip(QStringLiteral("Delete recording"));
    tighten_padding(remove_);
    remove_->setFont(ui_font(16));
    for (QPushButton* button : {play_, folder_, remove_}) {
        buttons->addWidget(button);
    }
    columns->addWidget(actions);
}

}  // namespace orvella::gui
