/*
 * Builds one row's widgets once and refills them for each record passed to show_recording. The row
 * keeps its own copy of that record, so a click handler reading record() gets what is on display.
 * No button is connected here.
 */
#include "gui/screens/recording_row.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/screens/list_parts.hpp"
#include "gui/screens/recordings_list.hpp"
#include "gui/theme.hpp"

namespace orvella::gui {

RecordingRow::RecordingRow(QWidget* parent) : ListRow(parent, 72, 12)
{
    columns()->addSpacing(12);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(4);
    title_ = new ElidedLabel(this, QString(), 14, true, "text");
    title_->setObjectName(QStringLiteral("title"));
    meta_ = new ElidedLabel(this, QString(), 12, false, "muted");
    meta_->setObjectName(QStringLiteral("meta"));
    text->addWidget(title_);
    text->addWidget(meta_);
    // Stretch 1 gives the texts all the spare width; the labels elide what still does not fit.
    columns()->addLayout(text, 1);

    QWidget* actions = add_action_column(RECORDING_ACTIONS_WIDTH);
    // Shown on the rows of a live of several parts only; the column keeps
    // its width so that Play lines up on every row.
    join_ = make_button(actions, QStringLiteral("Join parts"), JOIN_BUTTON_WIDTH, 28, style_secondary_button);
    join_->setObjectName(QStringLiteral("join"));
    join_->setToolTip(QStringLiteral("Join the parts of this live into one file, without re-encoding"));
    join_->hide();
    play_ = make_button(actions, QStringLiteral("Play"), 70, 28, style_primary_button);
    folder_ = make_button(actions, QStringLiteral("Folder"), 70, 28, style_secondary_button);
    remove_ = make_remove_button(actions, QStringLiteral("Delete recording"));
    add_actions(actions, {join_, play_, folder_, remove_});
}

void RecordingRow::show_recording(const Json& record, PartPlace place)
{
    record_ = record;
    title_->set_full_text(recording_title(record));
    meta_->set_full_text(recording_meta_line(record, place));
    // Set on each call, because a reused row may have shown a part before: a count of 1 hides the
    // button, 2 shows it.
    join_->setVisible(place.count > 1);
}

}  // namespace orvella::gui
