/*
 * Shows the recording store as a paged list and carries out the actions of its rows. The path of
 * data is one way: refresh reads the whole store, updates the creator menu, filters, sorts and
 * fills the rows of the current page. Actions change the store or the set of lives being joined,
 * and the list is then rebuilt from them, either by a store listener's posted refresh or by a
 * direct call. Widgets and that set are used on the UI thread, while joining itself runs on
 * another one.
 */
#include "gui/screens/recordings.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/base/config.hpp"
#include "core/capture/live_join.hpp"
#include "core/monitor/monitor.hpp"
#include "core/services/live_parts.hpp"
#include "core/services/logging.hpp"
#include "core/services/recording_store.hpp"
#include "gui/dialogs.hpp"
#include "gui/screens/creator_row.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/screens/recording_row.hpp"
#include "gui/screens/recordings_list.hpp"
#include "gui/theme.hpp"
#include "gui/ui_task.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/dual_scroll_table.hpp"
#include "gui/widgets/text_label.hpp"

namespace orvella::gui {
namespace {

// Text of the creator menu's first entry. It is only a label: chosen_creator recognises the entry
// by its index.
const QString ALL = QStringLiteral("All");

std::shared_ptr<spdlog::logger> screen_log()
{
    return logging::get_logger("recordings_screen");
}

// An absent or empty field gives an empty path, which each caller tests for before using it. The
// text is handed over as UTF-8 through std::u8string, because a path built from a plain
// std::string on Windows would read it in the system's code page and garble names outside it.
std::filesystem::path path_field(const Json& record, std::string_view key)
{
    const std::string* text = string_field(record, key);
    if (text == nullptr || text->empty()) {
        return {};
    }
    return std::filesystem::path(std::u8string(text->begin(), text->end()));
}

// The extension is lower-cased first, so "Live.MP4" matches ".mp4". Entries of `allowed` must
// therefore be lower case and start with the dot.
bool has_extension(const std::filesystem::path& path, std::initializer_list<std::string_view> allowed)
{
    std::string extension = path.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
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
    // symlink_status looks at the link and not at its target, so a link whose target is gone still
    // counts as existing and can be removed.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status)) {
        return;  // already gone
    }
    // "recordings/a.mp4" is refused because it would depend on the current directory, "a.txt"
    // because of its extension, and a folder named "x.mp4" because of its type.
    if (!path.is_absolute() || !has_extension(path, extensions) ||
        !(std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))) {
        screen_log()->warn("Not deleting {}: it is not a recording file", path.string());
        return;
    }
    // remove returns false without an error when the file vanished after the check above; that is
    // the wanted end state, so it is not logged.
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

namespace {

void delete_files_of_removed(const std::vector<Json>& removed)
{
    // Records that share an id (only a hand-edited file has them) go
    // together, but the user chose one of their rows: their files are deleted
    // only when they all name the same ones.
    std::vector<std::string> ids;
    // The groups point into `removed`, which must not change while they are in use.
    std::map<std::string, std::vector<const Json*>> by_id;
    for (const Json& record : removed) {
        const std::string id = text_field(record, "id");
        auto& group = by_id[id];
        // An empty group means the id is new. `ids` keeps the order in which ids first appear,
        // which the map, sorted by key, would lose.
        if (group.empty()) {
            ids.push_back(id);
        }
        group.push_back(&record);
    }
    const auto same_files = [](const Json* a, const Json* b) {
        return text_field(*a, "file_path") == text_field(*b, "file_path") &&
               text_field(*a, "thumbnail_path") == text_field(*b, "thumbnail_path");
    };
    for (const std::string& id : ids) {
        const auto& group = by_id[id];
        // A group of one passes at once. Two records with the same id, one naming a.mp4 and the
        // other b.mp4, fail the test, and both files stay on disk. When all agree, deleting for
        // the first record covers the group.
        if (std::all_of(group.begin(), group.end(), [&](const Json* r) { return same_files(r, group.front()); })) {
            delete_recording_files(*group.front());
        } else {
            screen_log()->warn("Kept the files of {} recordings that share the id {}", group.size(), id);
        }
    }
}

}  // namespace

void RecordingsScreen::open_on_desktop_quietly(OpenKind kind, const std::filesystem::path& target)
{
    // Failures are logged by open_on_desktop; the screen carries on.
    (void)open_on_desktop(kind, target);
}

RecordingsScreen::RecordingsScreen(QWidget* parent, RecordingStore& recordings, MonitorService& monitor,
                                   OpenPath open_path)
    : ListScreen(parent, 48), recordings_(recordings), monitor_(monitor), open_path_(std::move(open_path))
{
    // The order matters: refresh reads both menus and fills the table, so all of them must exist
    // first. Listening starts before the first refresh, so a recording added in between still
    // posts a refresh of its own.
    build_header();
    build_filter_bar();
    build_table();
    listen();
    refresh();
}

void RecordingsScreen::build_header()
{
    QPushButton* delete_selected = make_delete_selected_button();
    refresh_ = make_button(this, QStringLiteral("Refresh"), 90, 32, style_secondary_button);
    add_title_row(QStringLiteral("Recordings"), {delete_selected, refresh_});
    connect(refresh_, &QPushButton::clicked, this, [this] { refresh(); });
}

void RecordingsScreen::build_filter_bar()
{
    // The menu shows the labels of SORT_OPTIONS, and refresh passes the chosen text back to
    // filter_and_sort_recordings, which looks up the field by that same label. Renaming a label in
    // the table therefore changes both sides together.
    std::array<std::string_view, SORT_OPTIONS.size()> labels{};
    std::transform(SORT_OPTIONS.begin(), SORT_OPTIONS.end(), labels.begin(),
                   [](const SortOption& option) { return option.label; });
    sort_menu_ = make_option_menu(this, labels, 130);
    sort_menu_->setObjectName(QStringLiteral("sort"));
    // The menu starts with this one entry; update_creator_filter_options adds the names once the
    // store has been read.
    const std::array<std::string_view, 1> all{"All"};
    creator_menu_ = make_option_menu(this, all, 160);
    creator_menu_->setObjectName(QStringLiteral("creator_filter"));
    add_filter_bar({{QStringLiteral("Sort"), sort_menu_}, {QStringLiteral("Creator"), creator_menu_}});
}

void RecordingsScreen::build_table()
{
    // add_table has to run before table()->header() is used, since the heading widgets below are
    // children of that header.
    QHBoxLayout* header = add_table(4);
    QWidget* header_frame = table()->header();
    select_page_ = new QCheckBox(QStringLiteral("Select page"), header_frame);
    select_page_->setObjectName(QStringLiteral("select_page"));
    select_page_->setFont(ui_font(12));
    style_checkbox(select_page_);
    // Starts from the look that style_checkbox has just set, so that only the text colour changes.
    CheckBoxLook look = checkbox_look(select_page_);
    look.text = qhex(COLORS["muted"]);
    set_checkbox_look(select_page_, look);
    header->addWidget(select_page_);
    header->addSpacing(12);
    // Stretch 1 pushes the actions heading to the right, where the same width constant as in the
    // rows keeps it above the buttons.
    header->addWidget(make_text_label(header_frame, QStringLiteral("Recording"), 11, true, COLORS["muted"]), 1);
    add_actions_heading(header, RECORDING_ACTIONS_WIDTH);
    watch_select_box(select_page_);
    add_pager();
}

// Connects the buttons once, when the row is built. The handlers capture the row and not a record,
// because refresh fills the same row with different recordings over time.
ListRow* RecordingsScreen::make_row(QWidget* parent)
{
    auto* row = new RecordingRow(parent);
    // The row shows another recording after the next refresh: each click
    // acts on the one shown now, copied before the action refreshes.
    row->on_click(row->play_button(), [this, row] {
        const Json record = row->record();
        _play(record);
    });
    row->on_click(row->folder_button(), [this, row] {
        const Json record = row->record();
        _open_folder(record);
    });
    // The id is copied into the new vector before _delete starts, so a refresh that refills the
    // row cannot change which recording is deleted.
    row->on_click(row->remove_button(), [this, row] { _delete({row->id()}); });
    row->on_click(row->join_button(), [this, row] {
        const Json record = row->record();
        _join_parts(record);
    });
    return row;
}

void RecordingsScreen::listen()
{
    // Recordings are added on their own threads: both listeners only post.
    // They may outlive the screen; what they post runs only while it lives.
    auto post_refresh = [this, ui = UiLink(this)] { ui.post([this] { refresh(); }); };
    // The store and the monitor report separately, and both lead to the same full refresh. A
    // refresh rebuilds everything from the store, so running it twice for one recording does no
    // harm beyond the repeated work.
    recordings_.add_listener(post_refresh);
    monitor_.add_recording_listener([post_refresh](const Json& /*recording*/) { post_refresh(); });
}

std::optional<std::string> RecordingsScreen::chosen_creator() const
{
    // The first entry is "All" by its place, not its text: a creator may
    // have that name.
    const int index = creator_menu_->currentIndex();
    // Index 0 is "All" and -1 is a combo box without a selection; both mean no filter.
    if (index <= 0) {
        return std::nullopt;
    }
    return creator_menu_->itemText(index).toStdString();
}

void RecordingsScreen::update_creator_filter_options(const std::vector<Json>& recordings)
{
    std::vector<std::string> names = creator_filter_names(recordings);
    if (names == creator_options_) {
        return;  // rebuilding the menu costs more than comparing
    }
    // Has to be read before clear() below, which empties the menu and loses the selection.
    const std::optional<std::string> chosen = chosen_creator();
    creator_options_ = std::move(names);
    // Clearing, filling and selecting would each make the combo box emit change signals. Blocking
    // them keeps this rebuild, which runs inside refresh, from looking like a choice made by the
    // user.
    const QSignalBlocker quiet(creator_menu_);
    creator_menu_->clear();
    creator_menu_->addItem(ALL);
    int keep = 0;
    for (const auto& name : creator_options_) {
        creator_menu_->addItem(QString::fromStdString(name));
        // With "ann" and "bob" after "All" and "bob" chosen, `keep` becomes 2. When no creator is
        // chosen, the comparison with the empty optional is false for each name and `keep` stays
        // 0.
        if (name == chosen) {
            keep = creator_menu_->count() - 1;
        }
    }
    // A creator whose last recording is gone falls back to "All".
    creator_menu_->setCurrentIndex(keep);
}

void RecordingsScreen::refresh()
{
    begin_refresh();

    auto listed = recordings_.list();
    if (!listed) {
        screen_log()->error("Could not read the recording list: {}", listed.error().message);
        show_message(QStringLiteral("The recording list cannot be read: ") +
                         QString::fromStdString(listed.error().message),
                     "danger");
        return;
    }
    // Comes before chosen_creator() is read below: if the chosen creator has no recordings left,
    // the menu falls back to "All" here and the list is filtered accordingly.
    update_creator_filter_options(listed.value());
    // This flag and the part places are taken from the full list, before it is moved into the
    // filter. The places therefore count parts over the whole store, whatever filter is set.
    const bool store_has_recordings = !listed.value().empty();
    const auto places = part_places(listed.value());
    const std::optional<std::string> creator = chosen_creator();
    const auto shown =
        filter_and_sort_recordings(std::move(listed).value(), creator, sort_menu_->currentText().toStdString());

    // The flag tells an empty store from filters that match nothing, as the two messages need.
    // Without a window there are no rows to fill.
    const auto window = page_or_message(
        static_cast<int>(shown.size()), store_has_recordings, QStringLiteral("No recordings match these filters."),
        QStringLiteral("No recordings yet. When a monitored creator goes live, files appear here."));
    if (!window) {
        return;
    }
    // A window with first 20 and count 5 fills rows from shown[20] to shown[24].
    for (int index = window->first; index < window->first + window->count; ++index) {
        const Json& record = shown[static_cast<std::size_t>(index)];
        // The cast holds because make_row creates nothing but RecordingRow objects.
        auto* row = static_cast<RecordingRow*>(next_row(text_field(record, "id")));
        const std::string live = live_key(record);
        const auto place = places.find(text_field(record, "id"));
        row->show_recording(record, place == places.end() ? PartPlace{} : place->second);
        // Text and enabled state are set on each pass in both directions, since the row may have
        // shown a live that was being joined before.
        const bool joining = joining_.contains(live);
        row->join_button()->setEnabled(!joining);
        row->join_button()->setText(joining ? QStringLiteral("Joining\u2026") : QStringLiteral("Join parts"));
    }
    finish_rows(*window);
}

RecordingRow* RecordingsScreen::row(const std::string& recording_id) const
{
    return static_cast<RecordingRow*>(list_row(recording_id));
}

void RecordingsScreen::_play(const Json& record)
{
    const std::filesystem::path file = path_field(record, "file_path");
    std::error_code error;
    // The file may have been moved or deleted since it was recorded. In that case, or when the
    // check itself fails, the click does nothing.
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
    // Only the folder has to exist, so this still works after the recording itself has been moved
    // away. A bare file name has an empty parent path and is dropped below.
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
        return;
    }
    open_path_(OpenKind::Folder, folder);
}

void RecordingsScreen::_join_parts(const Json& record)
{
    // The mark is kept per live and not per record, so a click on part 2 is ignored while a join
    // started from part 1 is running. insert reports false in `second` when the live is already
    // marked.
    const std::string live = live_key(record);
    if (live.empty() || !joining_.insert(live).second) {
        return;  // already being joined
    }
    // Redraws the rows so that each part of this live on the page shows "Joining…" with its button
    // disabled.
    refresh();
    // The copy takes as long as reading and writing every part: off this thread.
    RecordingStore* store = &recordings_;
    // The job captures the store pointer and its own copy of the key, not the screen, so it
    // touches no widget. The store has to outlive the job.
    const bool started = run_then_callback(
        this, [store, live] { return join_live(*store, live); },
        [this, live](const Result<Json>& joined) {
            // The mark goes before the refresh, on success and on failure alike; otherwise the
            // rows would be redrawn as still joining.
            joining_.erase(live);
            refresh();
            if (!joined) {
                show_alert(window(), QStringLiteral("Cannot join parts"),
                           QString::fromStdString(joined.error().message));
                return;
            }
            screen_log()->info("Joined the parts of a live into {}", text_field(joined.value(), "file_path"));
        });
    // If the job did not start, its callback cannot clear the mark, so it is undone here and the
    // button becomes usable again.
    if (!started) {
        joining_.erase(live);
        refresh();
    }
}

void RecordingsScreen::_delete_selected()
{
    if (selection().empty()) {
        show_alert(window(), QStringLiteral("Nothing selected"),
                   QStringLiteral("Nothing is selected. Select one or more recordings first."));
        return;
    }
    // A copy, because _delete calls deselect for each id while looping over the list it was given,
    // and that changes the selection.
    _delete(std::vector<std::string>(selection().begin(), selection().end()));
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
    // Records go first and files second. The returned records are the ones actually removed, and
    // they alone decide which files are deleted.
    auto removed = recordings_.delete_many(recording_ids);
    if (!removed) {
        // The records stay, and so do their files: nothing is lost.
        screen_log()->error("Could not delete recordings: {}", removed.error().message);
        show_alert(window(), QStringLiteral("Could not save"),
                   QStringLiteral("The recordings could not be deleted: ") +
                       QString::fromStdString(removed.error().message));
        return;
    }
    delete_files_of_removed(removed.value());
    // Goes through the ids asked for and not the records removed, so an id that had already
    // vanished from the store leaves the selection too.
    for (const auto& id : recording_ids) {
        deselect(id);
    }
    if (removed.value().size() < recording_ids.size()) {
        refresh();  // some were already gone: no change, so no listener shows it
    }
}

}  // namespace orvella::gui
