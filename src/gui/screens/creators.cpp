/*
 * Shows the stored creators as a filtered, sorted and paged table with a form to add one, and
 * turns clicks into calls on the store and the monitor. Data reaches the rows by two paths:
 * refresh() rebuilds the page from the store and the published statuses, while single status
 * changes are gathered under a mutex and applied in batches to the rows on the page.
 * shown_monitoring_ joins the two, as refresh() fills it and the batches read it instead of the
 * store. Widgets are touched on the user-interface thread only.
 */
#include "gui/screens/creators.hpp"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/config.hpp"
#include "core/capture/tiktok.hpp"
#include "core/monitor/monitor.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/logging.hpp"
#include "gui/dialogs.hpp"
#include "gui/screens/creator_row.hpp"
#include "gui/screens/creators_list.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/theme.hpp"
#include "gui/ui_task.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/dual_scroll_table.hpp"
#include "gui/widgets/text_label.hpp"

namespace orvella::gui {
namespace {

// QString::fromStdString() reads UTF-8 on the way back, so text keeps its characters in both
// directions.
std::string utf8_of(const QString& text)
{
    return text.toUtf8().toStdString();
}

}  // namespace

// refresh() reads the sort and status menus and fills the table, so it has to come after the build
// steps. listen() goes before it, so that a change arriving during the first load still leads to
// an update.
CreatorsScreen::CreatorsScreen(QWidget* parent, CreatorStore& creators, MonitorService& monitor, OpenUrl open_url)
    : ListScreen(parent, 40), creators_(creators), monitor_(monitor), open_url_(std::move(open_url))
{
    build_header();
    build_add_form();
    build_filter_bar();
    build_table();
    listen();
    refresh();
}

void CreatorsScreen::build_header()
{
    start_all_ = make_button(this, QStringLiteral("Start all"), 100, 32, style_success_button);
    pause_all_ = make_button(this, QStringLiteral("Pause all"), 100, 32, style_secondary_button);
    add_title_row(QStringLiteral("Creators"), {start_all_, pause_all_, make_delete_selected_button()});
    warning_ = make_text_label(this, QString(), 13, false, COLORS["warning"]);
    warning_->setObjectName(QStringLiteral("warning"));
    warning_->setWordWrap(true);
    warning_->hide();
    column()->addWidget(warning_);
    connect(start_all_, &QPushButton::clicked, this, [this] { _start_all(); });
    connect(pause_all_, &QPushButton::clicked, this, [this] { _pause_all(); });
}

void CreatorsScreen::build_add_form()
{
    Card* card = make_form_card(this);
    card->setObjectName(QStringLiteral("add_form"));
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(16, 16, 16, 12);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);

    entry_ = new QLineEdit(card);
    entry_->setObjectName(QStringLiteral("entry"));
    entry_->setPlaceholderText(QStringLiteral("TikTok username or profile URL"));
    entry_->setFixedHeight(36);
    entry_->setFont(ui_font(13));
    style_entry(entry_);
    add_ = make_button(card, QStringLiteral("Add"), 90, 36, style_primary_button);
    error_ = make_text_label(card, QString(), 12, false, COLORS["danger"]);
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // One line is kept even while empty, so the card does not jump when a
    // message comes and goes; a longer one wraps across the card's width.
    error_->setMinimumHeight(error_->fontMetrics().lineSpacing());

    grid->addWidget(entry_, 0, 0);
    grid->addWidget(add_, 0, 1);
    // Spans both columns, so a long message wraps under the Add button too.
    grid->addWidget(error_, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    column()->addWidget(card);
    column()->addSpacing(8);

    connect(add_, &QPushButton::clicked, this, [this] { _add(); });
    connect(entry_, &QLineEdit::returnPressed, this, [this] { _add(); });
}

void CreatorsScreen::build_filter_bar()
{
    sort_menu_ = make_option_menu(this, CREATOR_SORT_OPTIONS, 140);
    sort_menu_->setObjectName(QStringLiteral("sort"));
    status_menu_ = make_option_menu(this, CREATOR_STATUS_FILTERS, 120);
    status_menu_->setObjectName(QStringLiteral("status_filter"));
    add_filter_bar({{QStringLiteral("Sort"), sort_menu_}, {QStringLiteral("Status"), status_menu_}});
}

void CreatorsScreen::build_table()
{
    // The heading is indented by the body margin plus the row inset, so that its columns start
    // where those of the rows do.
    QHBoxLayout* header = add_table(BODY_SIDE_MARGIN + ROW_SIDE_INSET);
    QWidget* header_frame = table()->header();
    select_all_ = new QCheckBox(header_frame);
    select_all_->setObjectName(QStringLiteral("select_all"));
    select_all_->setFixedWidth(CHECK_COLUMN_WIDTH);
    style_checkbox(select_all_);
    header->addWidget(select_all_);
    header->addSpacing(4);
    header->addWidget(make_text_label(header_frame, QStringLiteral("Username"), 11, true, COLORS["muted"]), 1);
    auto* status = make_text_label(header_frame, QStringLiteral("Status"), 11, true, COLORS["muted"]);
    // The same constant sets the status width in CreatorRow; change both together or the heading
    // drifts off its column.
    status->setFixedWidth(CREATOR_STATUS_WIDTH);
    header->addWidget(status);
    add_actions_heading(header, CREATOR_ACTIONS_WIDTH);
    watch_select_box(select_all_);
    add_pager();
}

ListRow* CreatorsScreen::make_row(QWidget* parent)
{
    auto* row = new CreatorRow(parent, [this](const std::string& creator_id) { return blocked_tooltip(creator_id); });
    // The row shows another creator after the next refresh: each click acts
    // on the one shown now, copied before the action refreshes.
    const auto act = [this, row](void (CreatorsScreen::*action)(const std::string&)) {
        return [this, row, action] {
            const std::string shown = row->id();
            (this->*action)(shown);
        };
    };
    // act() hands over the id, but a profile is opened by name, so this handler makes its own copy
    // of the username.
    row->on_click(row->link_button(), [this, row] {
        const std::string username = row->username();
        _open_profile(username);
    });
    row->on_click(row->start_button(), act(&CreatorsScreen::_start));
    row->on_click(row->pause_button(), act(&CreatorsScreen::_pause));
    row->on_click(row->stop_button(), act(&CreatorsScreen::_stop));
    row->on_click(row->remove_button(), act(&CreatorsScreen::_remove));
    return row;
}

void CreatorsScreen::listen()
{
    const UiLink ui(this);
    // Every change of the creator list is made on this thread, so the refresh
    // runs within the change; a change from elsewhere is posted rather than
    // let near a widget.
    creators_.add_listener([this, ui] { ui.run_or_post([this] { refresh(); }); });
    // Statuses come from the check and recording threads too, hundreds a
    // second with many creators: gather them and apply one batch at a time.
    status_post_.emplace(this, [this] { _apply_pending_statuses(); });
    // Captures the pending box, a copy of the post and the monitor, but not `this`: the code may
    // run on the reporting thread and must not reach the screen or its widgets.
    monitor_.add_status_listener([pending = pending_, post = *status_post_,
                                  &monitor = monitor_](const std::string& creator_id, const std::string& status) {
        // The monitor is asked here, before the mutex is taken. The batch then needs no call to
        // the monitor, and the mutex is never held during one.
        PendingStatus latest{QString::fromStdString(status), monitor.is_recording(creator_id)};
        {
            const std::lock_guard guard(pending->mutex);
            // Overwrites an earlier entry, so three changes of one creator between two batches
            // cost a single row update, with the last status.
            pending->latest[creator_id] = std::move(latest);
        }
        // Requested after the entry is stored and the mutex released, so the batch it leads to
        // finds the entry and does not wait for this thread.
        post.request();
    });
}

std::size_t CreatorsScreen::pending_status_count() const
{
    // Other threads may be writing to the map; the size returned can be out of date as soon as the
    // lock is gone.
    const std::lock_guard guard(pending_->mutex);
    return pending_->latest.size();
}

// Applies the gathered statuses at most once per 16 ms. The first request after a quiet spell runs
// at once; one that comes 5 ms after a batch starts a timer for the remaining 11 ms, and requests
// made meanwhile only add to the map, as the timer is already running.
void CreatorsScreen::_apply_pending_statuses()
{
    constexpr qint64 FRAME_MS = 16;
    if (last_batch_.isValid() && last_batch_.elapsed() < FRAME_MS) {
        if (!batch_timer_running_) {
            batch_timer_running_ = true;
            // With `this` as context, Qt drops the call if the screen is destroyed before the
            // timer fires.
            QTimer::singleShot(static_cast<int>(FRAME_MS - last_batch_.elapsed()), this, [this] {
                // Cleared before the call, so that the call can start the timer again if the 16 ms
                // are not quite over.
                batch_timer_running_ = false;
                _apply_pending_statuses();
            });
        }
        return;
    }
    std::unordered_map<std::string, PendingStatus> batch;
    {
        const std::lock_guard guard(pending_->mutex);
        // The swap takes everything in one short lock and leaves an empty map, where new statuses
        // gather for the next batch while the widgets are updated.
        batch.swap(pending_->latest);
    }
    // An earlier run may have taken the entries already. Returning before last_batch_ restarts
    // keeps an empty run from delaying the next real one.
    if (batch.empty()) {
        return;
    }
    last_batch_.start();
    ++status_batches_;
    // Only the rows of the page are shown; nothing here reads a file or
    // takes the monitor's lock, so a storm of changes cannot hold up the window.
    for (const auto& [creator_id, latest] : batch) {
        CreatorRow* shown = row(creator_id);
        // The creator is not on the page. Its status can be dropped, because refresh() reads the
        // statuses from the monitor again when it builds a page.
        if (shown == nullptr) {
            continue;
        }
        shown->show_status(latest.status);
        // This flag is as old as the last refresh(); an id without one counts as not monitored.
        const auto flag = shown_monitoring_.find(creator_id);
        shown->show_buttons(creator_buttons(latest.recording, flag != shown_monitoring_.end() && flag->second));
    }
}

void CreatorsScreen::refresh()
{
    begin_refresh();

    auto listed = creators_.list();
    if (!listed) {
        logging::get_logger("creators_screen")->error("Could not read the creator list: {}", listed.error().message);
        show_message(QStringLiteral("The creator list cannot be read: ") +
                         QString::fromStdString(listed.error().message),
                     "danger");
        return;
    }
    // Read before `listed` is moved from below. It tells an empty store from filters that match
    // nothing, which get different messages.
    const bool store_has_creators = !listed.value().empty();

    StatusMap statuses;
    // A failure here does not stop the refresh: the map stays empty and the creators are still
    // listed.
    if (auto published = monitor_.get_all_statuses()) {
        for (auto& entry : published.value()) {
            statuses.emplace(std::move(entry.creator_id), std::move(entry.status));
        }
    }
    // The visible menu texts are themselves the filter arguments, so rewording an option also
    // changes what filter_and_sort_creators() receives.
    const auto shown = filter_and_sort_creators(std::move(listed).value(), statuses, utf8_of(sort_menu_->currentText()),
                                                utf8_of(status_menu_->currentText()));

    const auto window = page_or_message(
        static_cast<int>(shown.size()), store_has_creators, QStringLiteral("No creators match these filters."),
        QStringLiteral("No creators yet. Add a TikTok username above to start monitoring."));
    if (!window) {
        return;
    }
    // Cleared so that it holds the creators of this page alone, not those of the page shown
    // before.
    shown_monitoring_.clear();
    // The window counts into the filtered list: first 20 and count 10 show the entries 20 to 29.
    for (int index = window->first; index < window->first + window->count; ++index) {
        const CreatorEntry& entry = shown[static_cast<std::size_t>(index)];
        const std::string id = entry.id;
        auto* row = static_cast<CreatorRow*>(next_row(id));
        row->show_creator(text_field(entry.record, "username"));
        row->show_status(QString::fromStdString(entry.status));
        const bool monitoring = is_monitoring(entry.record);
        shown_monitoring_[id] = monitoring;
        _update_action_buttons(id, monitoring);
    }
    finish_rows(*window);
}

// Sets the buttons of one row, if the creator is on the page. A caller that knows the monitoring
// flag passes it, as refresh() does for each row, and so saves a store lookup; without it the
// store is asked.
void CreatorsScreen::_update_action_buttons(const std::string& creator_id, std::optional<bool> monitoring)
{
    CreatorRow* row = this->row(creator_id);
    if (row == nullptr) {
        return;
    }
    if (!monitoring) {
        // A creator the store no longer holds (or cannot show) is not monitored.
        const auto stored = creators_.get(creator_id);
        monitoring = stored && stored.value() && is_monitoring(*stored.value());
    }
    row->show_buttons(creator_buttons(monitor_.is_recording(creator_id), *monitoring));
}

// Updates one row at once. Unlike a batch it asks both the store and the monitor, so it suits
// single changes rather than a stream of them.
void CreatorsScreen::_apply_status(const std::string& creator_id, const QString& status)
{
    CreatorRow* row = this->row(creator_id);
    if (row == nullptr) {
        return;
    }
    row->show_status(status);
    _update_action_buttons(creator_id);
}

// Builds the status tooltip anew at each hover. A detail from the monitor replaces everything
// else; otherwise the schedule comes first and the warning below it. With 3 blocked checks and 200
// s to wait, the first line is "Next check in 4 min, blocked 3 times."
QString CreatorsScreen::blocked_tooltip(const std::string& creator_id) const
{
    // Low disk space comes first: it stops a live that was found.
    if (const auto detail = monitor_.status_detail(creator_id); detail) {
        return QString::fromStdString(*detail);
    }
    const int blocked = monitor_.blocked_check_count(creator_id);
    const QString schedule = schedule_text(monitor_.check_outlook(creator_id), blocked);
    QString warning;
    if (blocked == 1) {
        warning =
            QStringLiteral("TikTok refused the last live check of this creator, so a live stream may go unnoticed.");
    } else if (blocked > 1) {
        warning =
            QStringLiteral("TikTok refused the last %1 live checks of this creator in a row, so a live stream may "
                           "go unnoticed.")
                .arg(blocked);
    }
    // The line break is added only between two parts. With one of them empty the sum is the other,
    // and with both empty the result is empty, which means no tooltip.
    if (schedule.isEmpty() || warning.isEmpty()) {
        return schedule + warning;
    }
    return schedule + QLatin1Char('\n') + warning;
}

// An empty text hides the label, so the same call both sets and removes the warning.
void CreatorsScreen::show_warning(const QString& text)
{
    warning_->setText(text);
    warning_->setVisible(!text.isEmpty());
    if (!text.isEmpty()) {
        // Spaced like the other blocks, without moving them while it is hidden.
        warning_->setContentsMargins(0, 0, 0, 8);
    }
}

CreatorRow* CreatorsScreen::row(const std::string& creator_id) const
{
    // make_row() builds nothing but CreatorRow, which makes this downcast valid. The result is
    // null for a creator without a row on the page, so callers have to check it.
    return static_cast<CreatorRow*>(list_row(creator_id));
}

void CreatorsScreen::_add()
{
    // Gives either the name to store or the message to show; on an error nothing is saved and the
    // typed text stays.
    const auto username = creator_username(utf8_of(entry_->text()));
    if (!username) {
        error_->setText(QString::fromStdString(username.error().message));
        return;
    }
    error_->clear();
    if (auto added = creators_.add(config::PLATFORM, username.value()); !added) {
        // Keep what was typed, so nothing is lost to a full disk.
        error_->setText(QStringLiteral("Could not save the creator: ") + QString::fromStdString(added.error().message));
        return;
    }
    // No refresh() is needed here, since a successful add reaches it through the store listener
    // set in listen().
    entry_->clear();
}

// Like the other start and pause actions, this refreshes after a failure as well, so that the rows
// show the state that really holds and not the one asked for.
void CreatorsScreen::_start_all()
{
    if (auto done = monitor_.start_all(); !done) {
        report_failure(done.error());
    }
    refresh();
}

void CreatorsScreen::_pause_all()
{
    if (auto done = monitor_.pause_all(); !done) {
        report_failure(done.error());
    }
    refresh();
}

void CreatorsScreen::_start(const std::string& creator_id)
{
    if (auto done = monitor_.start_creator(creator_id); !done) {
        report_failure(done.error());
    }
    refresh();
}

void CreatorsScreen::_pause(const std::string& creator_id)
{
    if (auto done = monitor_.pause_creator(creator_id); !done) {
        report_failure(done.error());
    }
    refresh();
}

void CreatorsScreen::_stop(const std::string& creator_id)
{
    // The button may be older than the recording's end; then there is nothing to stop and no
    // question is asked.
    if (!monitor_.is_recording(creator_id)) {
        return;
    }
    const bool confirmed = ask_confirm(
        window(), QStringLiteral("Stop recording"),
        QStringLiteral("Stop this recording, save what\u2019s captured so far, and pause monitoring for this creator?"),
        ConfirmOptions().text(QStringLiteral("Stop & save")));
    if (!confirmed) {
        return;
    }
    // The recording may have ended while the question was open; then this
    // stops nothing.
    monitor_.stop_recording(creator_id);
    refresh();
}

void CreatorsScreen::_remove(const std::string& creator_id)
{
    if (!ask_confirm(window(), QStringLiteral("Remove creator"),
                     QStringLiteral("Remove this creator from the list?"))) {
        return;
    }
    if (auto paused = monitor_.pause_creator(creator_id); !paused) {
        // Removing it anyway could leave a monitored creator the list no longer shows.
        report_failure(paused.error());
        return;
    }
    // Done before remove(), because the store's listener refreshes within that call and would
    // otherwise still find the creator selected.
    deselect(creator_id);
    auto removed = creators_.remove(creator_id);
    // A true result needs no branch of its own: the listener has already refreshed the list.
    if (!removed) {
        report_failure(removed.error());
    } else if (!removed.value()) {
        refresh();  // already gone: no change, so no listener shows it
    }
}

// Pauses every selected creator before removing any. If a pause fails, nothing is deleted: with
// three ids and a failure at the second, the first stays paused, all three stay listed, and the
// selection is kept for another try.
void CreatorsScreen::_delete_selected()
{
    if (selection().empty()) {
        show_alert(window(), QStringLiteral("Nothing selected"),
                   QStringLiteral("Nothing is selected. Select one or more creators first."));
        return;
    }
    const QString question = QStringLiteral("Delete %1 selected creator(s)?").arg(selection().size());
    if (!ask_confirm(window(), QStringLiteral("Delete creators"), question)) {
        return;
    }
    // Copied, so that the loop and remove_many() work on a fixed list even if a refresh changes
    // the selection meanwhile.
    const std::vector<std::string> ids(selection().begin(), selection().end());
    for (const auto& id : ids) {
        if (auto paused = monitor_.pause_creator(id); !paused) {
            report_failure(paused.error());
            return;
        }
    }
    if (auto removed = creators_.remove_many(ids); !removed) {
        report_failure(removed.error());
        return;
    }
    // Cleared only once the removal has succeeded. The refresh by the listener ran while the ids
    // were still selected, so another one follows to show the empty selection.
    clear_selection();
    refresh();
}

void CreatorsScreen::_open_profile(const std::string& username)
{
    // No address means the name gives no profile link. open_url_ is tested too, because calling an
    // empty std::function throws.
    const auto address = creator_profile_url(username);
    if (!address || !open_url_) {
        return;
    }
    (void)open_url_(QUrl(QString::fromStdString(*address)));  // a failure is logged where it happened
}

// Shared by errors from the monitor and from the store, so both are worded as a failed save. The
// log gets the message as well, since the alert is gone once closed.
void CreatorsScreen::report_failure(const Error& error)
{
    logging::get_logger("creators_screen")->error("Could not save the creator list: {}", error.message);
    show_alert(window(), QStringLiteral("Could not save"),
               QStringLiteral("The change could not be saved: ") + QString::fromStdString(error.message));
}

}  // namespace orvella::gui
