#include "gui/screens/creators.hpp"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/config.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/logging.hpp"
#include "core/services/monitor.hpp"
#include "core/tiktok.hpp"
#include "gui/dialogs.hpp"
#include "gui/screens/creator_row.hpp"
#include "gui/screens/creators_list.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/theme.hpp"
#include "gui/ui_post.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/dual_scroll_table.hpp"

namespace orvella::gui {
namespace {

std::string utf8_of(const QString& text)
{
    return text.toUtf8().toStdString();
}

bool on_ui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

CreatorsScreen::CreatorsScreen(QWidget* parent, CreatorStore& creators, MonitorService& monitor, OpenUrl open_url)
    : Screen(parent), creators_(creators), monitor_(monitor), open_url_(std::move(open_url))
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 20, 24, 16);
    column_->setSpacing(0);
    build_header();
    column_->addSpacing(8 + 8);
    build_add_form();
    column_->addSpacing(8);
    build_filter_bar();
    column_->addSpacing(12);
    build_table();
    column_->addSpacing(8);
    pager_ = new Pager(this);
    column_->addWidget(pager_);
    connect(pager_, &Pager::previous_requested, this, [this] {
        if (page_ > 0) {
            _go_to_page(page_ - 1);
        }
    });
    connect(pager_, &Pager::next_requested, this, [this] { _go_to_page(page_ + 1); });

    listen();
    refresh();
}

CreatorsScreen::~CreatorsScreen() = default;

void CreatorsScreen::build_header()
{
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = make_label(this, QStringLiteral("Creators"), 22, true, "text");
    title->setObjectName(QStringLiteral("title"));
    header->addWidget(title);
    header->addStretch(1);
    start_all_ = make_button(this, QStringLiteral("Start all"), 100, 32, style_success_button);
    pause_all_ = make_button(this, QStringLiteral("Pause all"), 100, 32, style_secondary_button);
    delete_selected_ = make_button(this, QStringLiteral("Delete selected"), 120, 32, style_ghost_danger);
    tighten_padding(delete_selected_);
    header->addWidget(start_all_);
    header->addWidget(pause_all_);
    header->addWidget(delete_selected_);
    column_->addLayout(header);
    connect(start_all_, &QPushButton::clicked, this, [this] { _start_all(); });
    connect(pause_all_, &QPushButton::clicked, this, [this] { _pause_all(); });
    connect(delete_selected_, &QPushButton::clicked, this, [this] { _delete_selected(); });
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
    error_ = make_label(card, QString(), 12, false, "danger");
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);

    grid->addWidget(entry_, 0, 0);
    grid->addWidget(add_, 0, 1);
    grid->addWidget(error_, 1, 0, 1, 2, Qt::AlignLeft);
    grid->setColumnStretch(0, 1);
    column_->addWidget(card);

    connect(add_, &QPushButton::clicked, this, [this] { _add(); });
    connect(entry_, &QLineEdit::returnPressed, this, [this] { _add(); });
}

void CreatorsScreen::build_filter_bar()
{
    Card* card = make_form_card(this);
    card->setObjectName(QStringLiteral("filter_bar"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(0);
    sort_menu_ = make_option_menu(card, CREATOR_SORT_OPTIONS, 140);
    sort_menu_->setObjectName(QStringLiteral("sort"));
    status_menu_ = make_option_menu(card, CREATOR_STATUS_FILTERS, 120);
    status_menu_->setObjectName(QStringLiteral("status_filter"));
    add_filter_pair(card, row, QStringLiteral("Sort"), sort_menu_);
    add_filter_pair(card, row, QStringLiteral("Status"), status_menu_);
    row->addStretch(1);
    column_->addWidget(card);

    connect(sort_menu_, &QComboBox::currentIndexChanged, this, [this] { _restart_from_first_page(); });
    connect(status_menu_, &QComboBox::currentIndexChanged, this, [this] { _restart_from_first_page(); });
}

void CreatorsScreen::build_table()
{
    table_ = new DualScrollTable(this, ScrollOptions().border(qcolor(COLORS["border"]), 1));
    table_->setObjectName(QStringLiteral("table"));

    auto* header = new QHBoxLayout(table_->header());
    header->setContentsMargins(BODY_SIDE_MARGIN + ROW_SIDE_INSET, 4, BODY_SIDE_MARGIN + ROW_SIDE_INSET, 0);
    header->setSpacing(0);
    select_all_ = new QCheckBox(table_->header());
    select_all_->setObjectName(QStringLiteral("select_all"));
    select_all_->setFixedWidth(CHECK_COLUMN_WIDTH);
    style_checkbox(select_all_);
    header->addWidget(select_all_);
    header->addSpacing(4);
    header->addWidget(make_label(table_->header(), QStringLiteral("Username"), 11, true, "muted"), 1);
    auto* status = make_label(table_->header(), QStringLiteral("Status"), 11, true, "muted");
    status->setFixedWidth(CREATOR_STATUS_WIDTH);
    header->addWidget(status);
    auto* actions = make_label(table_->header(), QStringLiteral("Actions"), 11, true, "muted");
    actions->setFixedWidth(CREATOR_ACTIONS_WIDTH);
    actions->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(actions);

    body_layout_ = new QVBoxLayout(table_->body());
    body_layout_->setContentsMargins(BODY_SIDE_MARGIN, 3, BODY_SIDE_MARGIN, 3);
    body_layout_->setSpacing(6);
    column_->addWidget(table_, 1);

    connect(select_all_, &QCheckBox::clicked, this, [this](bool ticked) { _select_page(ticked); });
}

void CreatorsScreen::listen()
{
    const std::weak_ptr<bool> alive = alive_;
    // Every change of the creator list is made on this thread, so the refresh
    // runs within the change; a change from elsewhere is posted rather than
    // let near a widget.
    creators_.add_listener([this, alive] {
        if (on_ui_thread()) {
            if (!alive.expired()) {
                refresh();
            }
            return;
        }
        post_to_ui([this, alive] {
            if (!alive.expired()) {
                refresh();
            }
        });
    });
    // Statuses come from the loop and the recording threads too: only post.
    monitor_.add_status_listener([this, alive](const std::string& creator_id, const std::string& status) {
        post_to_ui([this, alive, creator_id, status = QString::fromStdString(status)] {
            if (!alive.expired()) {
                _apply_status(creator_id, status);
            }
        });
    });
}

void CreatorsScreen::on_show()
{
    refresh();
    QTimer::singleShot(20, table_, [table = table_] { table->force_paint(); });
    QTimer::singleShot(80, table_, [table = table_] { table->force_paint(); });
}

void CreatorsScreen::refresh()
{
    table_->clear_body();
    rows_.clear();
    row_order_.clear();
    empty_message_ = nullptr;

    auto listed = creators_.list();
    if (!listed) {
        logging::get_logger("creators_screen")->error("Could not read the creator list: {}", listed.error().message);
        show_message(QStringLiteral("The creator list cannot be read: ") +
                         QString::fromStdString(listed.error().message),
                     "danger");
        return;
    }
    const bool store_has_creators = !listed.value().empty();

    StatusMap statuses;
    if (auto published = monitor_.get_all_statuses()) {
        for (auto& entry : published.value()) {
            statuses.emplace(std::move(entry.creator_id), std::move(entry.status));
        }
    }
    const auto shown = filter_and_sort_creators(std::move(listed).value(), statuses, utf8_of(sort_menu_->currentText()),
                                                utf8_of(status_menu_->currentText()));

    const PageWindow window = page_window(static_cast<int>(shown.size()), page_, config::PAGE_SIZE);
    page_ = window.page;
    if (shown.empty()) {
        show_message(store_has_creators
                         ? QStringLiteral("No creators match these filters.")
                         : QStringLiteral("No creators yet. Add a TikTok username above to start monitoring."),
                     "muted");
        return;
    }

    for (int index = window.first; index < window.first + window.count; ++index) {
        const CreatorEntry& entry = shown[static_cast<std::size_t>(index)];
        const std::string id = entry.id;
        const std::string username = text_field(entry.record, "username");
        auto* row = new CreatorRow(table_->body(), QString::fromStdString(username), selection_.contains(id),
                                   [this, id] { return blocked_tooltip(id); });
        row->show_status(QString::fromStdString(entry.status));
        body_layout_->addWidget(row);
        rows_[id] = row;
        row_order_.push_back(id);
        _update_action_buttons(id, bool_field(entry.record, "monitoring"));

        connect(row->check_box(), &QCheckBox::clicked, this, [this, id](bool ticked) { _tick_row(id, ticked); });
        connect(row->link_button(), &QPushButton::clicked, this, [this, username] { _open_profile(username); });
        connect(row->start_button(), &QPushButton::clicked, this, [this, id] { _start(id); });
        connect(row->pause_button(), &QPushButton::clicked, this, [this, id] { _pause(id); });
        connect(row->stop_button(), &QPushButton::clicked, this, [this, id] { _stop(id); });
        connect(row->remove_button(), &QPushButton::clicked, this, [this, id] { _remove(id); });
    }

    pager_->show_window(window);
    const bool all_ticked = std::all_of(row_order_.begin(), row_order_.end(),
                                        [this](const std::string& id) { return selection_.contains(id); });
    select_all_->setChecked(!row_order_.empty() && all_ticked);
}

void CreatorsScreen::show_message(const QString& text, std::string_view color_key)
{
    empty_message_ = make_label(table_->body(), text, 13, false, color_key);
    empty_message_->setObjectName(QStringLiteral("empty_message"));
    empty_message_->setAlignment(Qt::AlignCenter);
    empty_message_->setWordWrap(true);
    body_layout_->addSpacing(40);
    body_layout_->addWidget(empty_message_);
    body_layout_->addSpacing(40);
    pager_->show_window(PageWindow{});
    select_all_->setChecked(false);
}

void CreatorsScreen::_update_action_buttons(const std::string& creator_id, std::optional<bool> monitoring)
{
    CreatorRow* row = this->row(creator_id);
    if (row == nullptr) {
        return;
    }
    if (!monitoring) {
        // A creator the store no longer holds (or cannot show) is not monitored.
        const auto stored = creators_.get(creator_id);
        monitoring = stored && stored.value() && bool_field(*stored.value(), "monitoring");
    }
    row->show_buttons(creator_buttons(monitor_.is_recording(creator_id), *monitoring));
}

void CreatorsScreen::_apply_status(const std::string& creator_id, const QString& status)
{
    CreatorRow* row = this->row(creator_id);
    if (row == nullptr) {
        return;
    }
    row->show_status(status);
    _update_action_buttons(creator_id);
}

QString CreatorsScreen::blocked_tooltip(const std::string& creator_id) const
{
    const int blocked = monitor_.blocked_check_count(creator_id);
    if (blocked <= 0) {
        return {};
    }
    if (blocked == 1) {
        return QStringLiteral("TikTok refused the last live check of this creator, so a live stream may go unnoticed.");
    }
    return QStringLiteral("TikTok refused the last %1 live checks of this creator in a row, so a live stream may go "
                          "unnoticed.")
        .arg(blocked);
}

std::vector<std::string> CreatorsScreen::row_ids() const
{
    return row_order_;
}

CreatorRow* CreatorsScreen::row(const std::string& creator_id) const
{
    const auto found = rows_.find(creator_id);
    return found == rows_.end() ? nullptr : found->second;
}

void CreatorsScreen::_add()
{
    const auto username = parse_creator_input(utf8_of(entry_->text()));
    if (!username) {
        error_->setText(QStringLiteral("Enter a TikTok username or profile URL."));
        return;
    }
    error_->clear();
    if (auto added = creators_.add(config::PLATFORM, *username); !added) {
        // Keep what was typed, so nothing is lost to a full disk.
        error_->setText(QStringLiteral("Could not save the creator: ") + QString::fromStdString(added.error().message));
        return;
    }
    entry_->clear();
}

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
    selection_.erase(creator_id);
    auto removed = creators_.remove(creator_id);
    if (!removed) {
        report_failure(removed.error());
    } else if (!removed.value()) {
        refresh();  // already gone: no change, so no listener shows it
    }
}

void CreatorsScreen::_delete_selected()
{
    if (selection_.empty()) {
        show_alert(window(), QStringLiteral("Nothing selected"),
                   QStringLiteral("Nothing is selected. Select one or more creators first."));
        return;
    }
    const QString question = QStringLiteral("Delete %1 selected creator(s)?").arg(selection_.size());
    if (!ask_confirm(window(), QStringLiteral("Delete creators"), question)) {
        return;
    }
    const std::vector<std::string> ids(selection_.begin(), selection_.end());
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
    selection_.clear();
    refresh();
}

void CreatorsScreen::_open_profile(const std::string& username)
{
    const auto address = creator_profile_url(username);
    if (!address || !open_url_) {
        return;
    }
    open_url_(QUrl(QString::fromStdString(*address)));
}

void CreatorsScreen::_select_page(bool ticked)
{
    for (const auto& id : row_order_) {
        if (ticked) {
            selection_.insert(id);
        } else {
            selection_.erase(id);
        }
        rows_.at(id)->check_box()->setChecked(ticked);
    }
}

void CreatorsScreen::_tick_row(const std::string& creator_id, bool ticked)
{
    if (ticked) {
        selection_.insert(creator_id);
    } else {
        selection_.erase(creator_id);
    }
}

void CreatorsScreen::_go_to_page(int page)
{
    page_ = std::max(page, 0);
    refresh();
}

void CreatorsScreen::_restart_from_first_page()
{
    page_ = 0;
    refresh();
}

void CreatorsScreen::report_failure(const Error& error)
{
    logging::get_logger("creators_screen")->error("Could not save the creator list: {}", error.message);
    show_alert(window(), QStringLiteral("Could not save"),
               QStringLiteral("The change could not be saved: ") + QString::fromStdString(error.message));
}

}  // namespace orvella::gui
