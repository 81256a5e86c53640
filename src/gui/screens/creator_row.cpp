/*
 * Turns a creator's flags and check timing into button states and a schedule sentence, and draws
 * the table row that shows them. The two free functions keep no state; the row displays what its
 * owner passes to show_creator(), show_status() and show_buttons(), and can be filled again for
 * another creator. Only the status tooltip is fetched by the row itself, by asking tooltip_source_
 * about the current id() at hover.
 */
#include "gui/screens/creator_row.hpp"

#include <chrono>
#include <utility>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/screens/creators_list.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/theme.hpp"
#include "gui/widgets/text_label.hpp"

namespace orvella::gui {

// Exactly one flag is true in each result. A creator that is both recorded and monitored gets Stop
// alone, since recording is tested first.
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

QString schedule_text(const CheckOutlook& outlook, int blocked)
{
    if (!outlook.next_check_in) {
        return {};
    }
    QString text;
    // Rounded up, so 0.4 s left reads "1 s" and only zero or less reads "now". A wait of 59.2 s
    // becomes 60 and falls to the minute branch as "1 min".
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*outlook.next_check_in).count();
    if (outlook.checking) {
        text = QStringLiteral("Checking now");
    } else if (seconds <= 0) {
        text = QStringLiteral("Next check now");
    } else if (seconds < 60) {
        text = QStringLiteral("Next check in %1 s").arg(seconds);
    } else {
        // Whole minutes, rounded up: 60 s gives 119 / 60 = 1, 61 s gives 120 / 60 = 2.
        text = QStringLiteral("Next check in %1 min").arg((seconds + 59) / 60);
    }
    const auto times = [](int count) {
        return count == 1 ? QStringLiteral("1 time") : QStringLiteral("%1 times").arg(count);
    };
    // At most one count is named, and blocked wins: with 3 blocked and 5 troubled checks the text
    // ends in "blocked 3 times."
    if (blocked > 0) {
        text += QStringLiteral(", blocked ") + times(blocked);
    } else if (outlook.troubled_checks > 0) {
        text += QStringLiteral(", failed ") + times(outlook.troubled_checks);
    }
    return text + QLatin1Char('.');
}

CreatorRow::CreatorRow(QWidget* parent, std::function<QString(const std::string&)> tooltip_source)
    : ListRow(parent, 52, 0), tooltip_source_(std::move(tooltip_source))
{
    link_ = new QPushButton(QStringLiteral("\U0001F517"), this);
    link_->setObjectName(QStringLiteral("link"));
    link_->setFixedSize(28, 28);
    link_->setCursor(Qt::PointingHandCursor);
    link_->setToolTip(QStringLiteral("Open profile"));
    // A screen reader would read the glyph's name ("link"); say what it does.
    link_->setAccessibleName(QStringLiteral("Open profile"));
    ButtonLook link_look = button_look(link_);
    link_look.fill = QStringLiteral("transparent");
    link_look.hover = qhex(COLORS["row_hover"]);
    link_look.text = qhex(COLORS["muted"]);
    link_look.border_width = 0;
    set_button_look(link_, link_look);
    tighten_padding(link_);
    link_->setFont(ui_font(16));
    columns()->addWidget(link_);
    columns()->addSpacing(4);

    name_ = new ElidedLabel(this, QString(), 13, false, "text");
    name_->setObjectName(QStringLiteral("username"));
    // The stretch gives the name the spare width; status and actions have fixed widths, so they
    // line up from row to row.
    columns()->addWidget(name_, 1);

    status_ = make_text_label(this, QString(), 13, false, COLORS["muted"]);
    status_->setObjectName(QStringLiteral("status"));
    status_->setFixedWidth(CREATOR_STATUS_WIDTH);
    status_->installEventFilter(this);
    // Has to match the colour the label was made with, because show_status() skips the repaint
    // when the two are equal.
    status_color_ = COLORS["muted"];
    columns()->addWidget(status_);

    QWidget* actions = add_action_column(CREATOR_ACTIONS_WIDTH);
    start_ = make_button(actions, QStringLiteral("Start"), 72, 28, style_success_button);
    pause_ = make_button(actions, QStringLiteral("Pause"), 72, 28, style_secondary_button);
    stop_ = make_button(actions, QStringLiteral("Stop"), 72, 28, style_danger_button);
    remove_ = make_remove_button(actions, QStringLiteral("Remove creator"));
    add_actions(actions, {start_, pause_, stop_, remove_});
}

void CreatorRow::show_creator(const std::string& username)
{
    username_ = username;
    name_->set_full_text(QStringLiteral("@") + QString::fromStdString(username));
    link_->setAccessibleName(QStringLiteral("Open the profile of @") + QString::fromStdString(username));
}

void CreatorRow::show_status(const QString& status)
{
    status_->setText(status);
    const QByteArray utf8 = status.toUtf8();
    // The view points into utf8, so that array has to live until the colour key is found.
    const auto key = status_color_key(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    const std::string_view color = COLORS.find(key).value_or(COLORS["muted"]);
    // A kept row usually shows the status it had; a palette change costs a repaint.
    if (color != status_color_) {
        status_color_ = color;
        set_text_color(status_, color);
    }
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
        // Set before the label handles the event, so this very hover shows the new text.
        status_->setToolTip(plain_tooltip(tooltip_source_(id())));
    }
    return ListRow::eventFilter(watched, event);
}

}  // namespace orvella::gui
