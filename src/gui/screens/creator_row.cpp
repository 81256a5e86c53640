#include "gui/screens/creator_row.hpp"

#include <utility>

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/screens/creators_list.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/theme.hpp"

namespace orvella::gui {

CreatorButtons creator_buttons(bool recording, bool monitoring)
{
    if (recording) {
        return {.start = false, .pause = false, .stop = true};
    }
    if (monitoring) {
        return {.start = false, .pause = true, .stop = false};
    }
    return {.start = true, .pause = false, .stop = false};
}

CreatorRow::CreatorRow(QWidget* parent, const QString& username, bool selected, std::function<QString()> tooltip_source)
    : Card(parent), tooltip_source_(std::move(tooltip_source))
{
    set_fill(qcolor(COLORS["row"]));
    set_radius(10);
    set_border(qcolor(COLORS["border"]), 1);
    setFixedHeight(52);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(ROW_SIDE_INSET, 0, ROW_SIDE_INSET, 0);
    columns->setSpacing(0);

    check_ = new QCheckBox(this);
    check_->setFixedWidth(CHECK_COLUMN_WIDTH);
    style_checkbox(check_);
    check_->setChecked(selected);
    columns->addWidget(check_);

    link_ = new QPushButton(QStringLiteral("\U0001F517"), this);
    link_->setObjectName(QStringLiteral("link"));
    link_->setFixedSize(28, 28);
    link_->setCursor(Qt::PointingHandCursor);
    link_->setToolTip(QStringLiteral("Open profile"));
    ButtonLook link_look = button_look(link_);
    link_look.fill = QStringLiteral("transparent");
    link_look.hover = qhex(COLORS["row_hover"]);
    link_look.text = qhex(COLORS["muted"]);
    link_look.border_width = 0;
    set_button_look(link_, link_look);
    tighten_padding(link_);
    link_->setFont(ui_font(16));
    columns->addWidget(link_);
    columns->addSpacing(4);

    name_ = new ElidedLabel(this, QStringLiteral("@") + username, 13, false, "text");
    name_->setObjectName(QStringLiteral("username"));
    columns->addWidget(name_, 1);

    status_ = make_label(this, QString(), 13, false, "muted");
    status_->setObjectName(QStringLiteral("status"));
    status_->setFixedWidth(CREATOR_STATUS_WIDTH);
    status_->installEventFilter(this);
    columns->addWidget(status_);

    auto* actions = new QWidget(this);
    actions->setFixedWidth(CREATOR_ACTIONS_WIDTH);
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    buttons->addStretch(1);
    start_ = make_button(actions, QStringLiteral("Start"), 72, 28, style_success_button);
    pause_ = make_button(actions, QStringLiteral("Pause"), 72, 28, style_secondary_button);
    stop_ = make_button(actions, QStringLiteral("Stop"), 72, 28, style_danger_button);
    remove_ = make_button(actions, QStringLiteral("\U0001F5D1"), 36, 28, style_ghost_danger);
    remove_->setObjectName(QStringLiteral("remove"));
    remove_->setToolTip(QStringLiteral("Remove creator"));
    tighten_padding(remove_);
    remove_->setFont(ui_font(16));
    for (QPushButton* button : {start_, pause_, stop_, remove_}) {
        buttons->addWidget(button);
    }
    columns->addWidget(actions);
}

void CreatorRow::show_status(const QString& status)
{
    status_->setText(status);
    const QByteArray utf8 = status.toUtf8();
    const auto key = status_color_key(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    set_text_color(status_, COLORS.find(key).value_or(COLORS["muted"]));
}

void CreatorRow::show_buttons(const CreatorButtons& buttons)
{
    set_button_state(start_, buttons.start ? u"normal" : u"disabled");
    set_button_state(pause_, buttons.pause ? u"normal" : u"disabled");
    set_button_state(stop_, buttons.stop ? u"normal" : u"disabled");
}

bool CreatorRow::eventFilter(QObject* watched, QEvent* event)
{
    // Asked at hover time: the monitor counts blocked checks without
    // publishing a status change, so a text set at refresh would go stale.
    if (watched == status_ && event->type() == QEvent::ToolTip && tooltip_source_) {
        status_->setToolTip(tooltip_source_());
    }
    return Card::eventFilter(watched, event);
}

}  // namespace orvella::gui
