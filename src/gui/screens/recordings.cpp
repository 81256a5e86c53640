#include "gui/screens/recordings.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "core/config.hpp"
#include "core/services/logging.hpp"
#include "core/services/monitor.hpp"
#include "core/services/recording_store.hpp"
#include "gui/dialogs.hpp"
#include "gui/screens/creator_row.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/screens/recording_row.hpp"
#include "gui/screens/recordings_list.hpp"
#include "gui/theme.hpp"
#include "gui/ui_post.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/dual_scroll_table.hpp"

namespace orvella::gui {
namespace {

const QString ALL = QStringLiteral("All");

std::shared_ptr<spdlog::logger> screen_log()
{
    return logging::get_logger("recordings_screen");
}

std::filesystem::path path_field(const Json& record, std::string_view key)
{
    const std::string* text = string_field(record, key);
    if (text == nullptr || text->empty()) {
        return {};
    }
    return std::filesystem::path(std::u8string(text->begin(), text->end()));
}

bool has_extension(const std::filesystem::path& path, std::initializer_list<std::string_view> allowed)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(allowed.begin(), allowed.end(), extension) != allowed.end();
}

// The paths come from a file anyone can edit: only an absolute path to a
// file (or a link, which goes alone) with the expected extension is removed.
void delete_own_file(const Json& record, std::string_view key, std::initializer_list<std::string_view> extensions)
{
    const std::filesystem::path path = path_field(record, key);
    if (path.empty()) {
        return;
    }
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status)) {
        return;  // already gone
    }
    if (!path.is_absolute() || !has_extension(path, extensions) ||
        !(std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))) {
        screen_log()->warn("Not deleting {}: it is not a recording file", path.string());
        return;
    }
    if (!std::filesystem::remove(path, error) && error) {
        screen_log()->warn("Could not delete {}: {}", path.string(), error.message());
    }
}

}  // namespace

void delete_recording_files(const Json& record)
{
    delete_own_file(record, "file_path", {".mp4"});
    delete_own_file(record, "thumbnail_path", {".jpg", ".jpeg", ".png", ".webp"});
}

void RecordingsScreen::open_on_desktop_quietly(OpenKind kind, const std::filesystem::path& target)
{
    // Failures are logged by open_on_desktop; the screen carries on.
    (void)open_on_desktop(kind, target);
}

RecordingsScreen::RecordingsScreen(QWidget* parent, RecordingStore& recordings, MonitorService& monitor,
                                   OpenPath open_path)
    : Screen(parent), recordings_(recordings), monitor_(monitor), open_path_(std::move(open_path))
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 20, 24, 16);
    column_->setSpacing(0);
    build_header();
    column_->addSpacing(8 + 8);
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

RecordingsScreen::~RecordingsScreen() = default;

void RecordingsScreen::build_header()
{
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = make_label(this, QStringLiteral("Recordings"), 22, true, "text");
    title->setObjectName(QStringLiteral("title"));
    header->addWidget(title);
    header->addStretch(1);
    delete_selected_ = make_button(this, QStringLiteral("Delete selected"), 120, 32, style_ghost_danger);
    tighten_padding(delete_selected_);
    refresh_ = make_button(this, QStringLiteral("Refresh"), 90, 32, style_secondary_button);
    header->addWidget(delete_selected_);
    header->addWidget(refresh_);
    column_->addLayout(header);
    connect(delete_selected_, &QPushButton::clicked, this, [this] { _delete_selected(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { refresh(); });
}

void RecordingsScreen::build_filter_bar()
{
    Card* card = make_form_card(this);
    card->setObjectName(QStringLiteral("filter_bar"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(0);
    std::array<std::string_view, SORT_OPTIONS.size()> labels{};
    std::transform(SORT_OPTIONS.begin(), SORT_OPTIONS.end(), labels.begin(),
                   [](const SortOption& option) { return option.label; });
    sort_menu_ = make_option_menu(card, labels, 130);
    sort_menu_->setObjectName(QStringLiteral("sort"));
    const std::array<std::string_view, 1> all{"All"};
    creator_menu_ = make_option_menu(card, all, 160);
    creator_menu_->setObjectName(QStringLiteral("creator_filter"));
    add_filter_pair(card, row, QStringLiteral("Sort"), sort_menu_);
    add_filter_pair(card, row, QStringLiteral("Creator"), creator_menu_);
    row->addStretch(1);
    column_->addWidget(card);

    connect(sort_menu_, &QComboBox::currentIndexChanged, this, [this] { _restart_from_first_page(); });
    connect(creator_menu_, &QComboBox::currentIndexChanged, this, [this] { _restart_from_first_page(); });
}

void RecordingsScreen::build_table()
{
    table_ = new DualScrollTable(this, ScrollOptions().border(qcolor(COLORS["border"]), 1));
    table_->setObjectName(QStringLiteral("table"));

    auto* header = new QHBoxLayout(table_->header());
    header->setContentsMargins(4, 4, 4, 0);
    header->setSpacing(0);
    select_page_ = new QCheckBox(QStringLiteral("Select page"), table_->header());
    select_page_->setObjectName(QStringLiteral("select_page"));
    select_page_->setFont(ui_font(12));
    style_checkbox(select_page_);
    CheckBoxLook look = checkbox_look(select_page_);
    look.text = qhex(COLORS["muted"]);
    set_checkbox_look(select_page_, look);
    header->addWidget(select_page_);
    header->addSpacing(12);
    header->addWidget(make_label(table_->header(), QStringLiteral("Recording"), 11, true, "muted"), 1);
    auto* actions = make_label(table_->header(), QStringLiteral("Actions"), 11, true, "muted");
    actions->setFixedWidth(RECORDING_ACTIONS_WIDTH);
    actions->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(actions);

    body_layout_ = new QVBoxLayout(table_->body());
    body_layout_->setContentsMargins(BODY_SIDE_MARGIN, 3, BODY_SIDE_MARGIN, 3);
    body_layout_->setSpacing(6);
    column_->addWidget(table_, 1);

    connect(select_page_, &QCheckBox::clicked, this, [this](bool ticked) { _select_page(ticked); });
}

void RecordingsScreen::listen()
{
    // Recordings are added on their own threads: both listeners only post.
    // They may outlive the screen, so they hold no more than a weak link to it.
    const std::weak_ptr<bool> alive = alive_;
    auto post_refresh = [this, alive] {
        post_to_ui([this, alive] {
            if (!alive.expired()) {
                refresh();
            }
        });
    };
    recordings_.add_listener(post_refresh);
    monitor_.add_recording_listener([post_refresh](const Json& /*recording*/) { post_refresh(); });
}

void RecordingsScreen::on_show()
{
    refresh();
    QTimer::singleShot(20, table_, [table = table_] { table->force_paint(); });
    QTimer::singleShot(80, table_, [table = table_] { table->force_paint(); });
}

void RecordingsScreen::update_creator_filter_options(const std::vector<Json>& recordings)
{
    std::vector<std::string> names = creator_filter_names(recordings);
    if (names == creator_options_) {
        return;  // rebuilding the menu costs more than comparing
    }
    const QString chosen = creator_menu_->currentText();
    creator_options_ = std::move(names);
    const QSignalBlocker quiet(creator_menu_);
    creator_menu_->clear();
    creator_menu_->addItem(ALL);
    int keep = 0;
    for (const auto& name : creator_options_) {
        const QString item = QString::fromStdString(name);
        creator_menu_->addItem(item);
        if (item == chosen) {
            keep = creator_menu_->count() - 1;
        }
    }
    // A creator whose last recording is gone falls back to "All".
    creator_menu_->setCurrentIndex(keep);
}

void RecordingsScreen::refresh()
{
    table_->clear_body();
    rows_.clear();
    row_order_.clear();
    empty_message_ = nullptr;

    auto listed = recordings_.list();
    if (!listed) {
        screen_log()->error("Could not read the recording list: {}", listed.error().message);
        show_message(QStringLiteral("The recording list cannot be read: ") +
                         QString::fromStdString(listed.error().message),
                     "danger");
        return;
    }
    update_creator_filter_options(listed.value());
    const bool store_has_recordings = !listed.value().empty();
    const auto shown = filter_and_sort_recordings(std::move(listed).value(), creator_menu_->currentText().toStdString(),
                                                  sort_menu_->currentText().toStdString());

    const PageWindow window = page_window(static_cast<int>(shown.size()), page_, config::PAGE_SIZE);
    page_ = window.page;
    if (shown.empty()) {
        show_message(store_has_recordings
                         ? QStringLiteral("No recordings match these filters.")
                         : QStringLiteral("No recordings yet. When a monitored creator goes live, files appear here."),
                     "muted");
        return;
    }

    for (int index = window.first; index < window.first + window.count; ++index) {
        const Json& record = shown[static_cast<std::size_t>(index)];
        const std::string id = text_field(record, "id");
        auto* row = new RecordingRow(table_->body(), record, selection_.contains(id));
        body_layout_->addWidget(row);
        rows_[id] = row;
        row_order_.push_back(id);

        connect(row->check_box(), &QCheckBox::clicked, this, [this, id](bool ticked) { _tick_row(id, ticked); });
        connect(row->play_button(), &QPushButton::clicked, this, [this, record] { _play(record); });
        connect(row->folder_button(), &QPushButton::clicked, this, [this, record] { _open_folder(record); });
        connect(row->remove_button(), &QPushButton::clicked, this, [this, id] { _delete({id}); });
    }

    pager_->show_window(window);
    const bool all_ticked = std::all_of(row_order_.begin(), row_order_.end(),
                                        [this](const std::string& id) { return selection_.contains(id); });
    select_page_->setChecked(!row_order_.empty() && all_ticked);
}

void RecordingsScreen::show_message(const QString& text, std::string_view color_key)
{
    empty_message_ = make_label(table_->body(), text, 13, false, color_key);
    empty_message_->setObjectName(QStringLiteral("empty_message"));
    empty_message_->setAlignment(Qt::AlignCenter);
    empty_message_->setWordWrap(true);
    body_layout_->addSpacing(48);
    body_layout_->addWidget(empty_message_);
    body_layout_->addSpacing(48);
    pager_->show_window(PageWindow{});
    select_page_->setChecked(false);
}

RecordingRow* RecordingsScreen::row(const std::string& recording_id) const
{
    const auto found = rows_.find(recording_id);
    return found == rows_.end() ? nullptr : found->second;
}

void RecordingsScreen::_play(const Json& record)
{
    const std::filesystem::path file = path_field(record, "file_path");
    std::error_code error;
    if (file.empty() || !std::filesystem::is_regular_file(file, error) || !open_path_) {
        return;
    }
    open_path_(OpenKind::File, file);
}

void RecordingsScreen::_open_folder(const Json& record)
{
    const std::filesystem::path file = path_field(record, "file_path");
    if (file.empty() || !open_path_) {
        return;
    }
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
        return;
    }
    open_path_(OpenKind::Folder, folder);
}

void RecordingsScreen::_delete_selected()
{
    if (selection_.empty()) {
        show_alert(window(), QStringLiteral("Nothing selected"),
                   QStringLiteral("Nothing is selected. Select one or more recordings first."));
        return;
    }
    _delete(std::vector<std::string>(selection_.begin(), selection_.end()));
}

void RecordingsScreen::_delete(const std::vector<std::string>& recording_ids)
{
    if (recording_ids.empty()) {
        return;
    }
    const QString question = recording_ids.size() == 1
                                 ? QStringLiteral("Delete this recording?")
                                 : QStringLiteral("Delete %1 selected recordings?").arg(recording_ids.size());
    if (!ask_confirm(window(), QStringLiteral("Delete recordings"), question)) {
        return;
    }
    auto removed = recordings_.delete_many(recording_ids);
    if (!removed) {
        // The records stay, and so do their files: nothing is lost.
        screen_log()->error("Could not delete recordings: {}", removed.error().message);
        show_alert(window(), QStringLiteral("Could not save"),
                   QStringLiteral("The recordings could not be deleted: ") +
                       QString::fromStdString(removed.error().message));
        return;
    }
    for (const Json& record : removed.value()) {
        delete_recording_files(record);
    }
    for (const auto& id : recording_ids) {
        selection_.erase(id);
    }
}

void RecordingsScreen::_select_page(bool ticked)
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

void RecordingsScreen::_tick_row(const std::string& recording_id, bool ticked)
{
    if (ticked) {
        selection_.insert(recording_id);
    } else {
        selection_.erase(recording_id);
    }
}

void RecordingsScreen::_go_to_page(int page)
{
    page_ = std::max(page, 0);
    refresh();
}

void RecordingsScreen::_restart_from_first_page()
{
    page_ = 0;
    refresh();
}

}  // namespace orvella::gui
