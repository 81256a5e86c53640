#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "core/services/json_store.hpp"
#include "gui/desktop_open.hpp"
#include "gui/screens/list_screen.hpp"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace orvella {
class MonitorService;
class RecordingStore;
}  // namespace orvella

namespace orvella::gui {

class RecordingRow;

// Deletes a removed recording's own files: its MP4 and its thumbnail, each
// only when it is a file of the expected kind (never a folder, never anything
// else a hand-edited path may name). Files that cannot be deleted stay.
void delete_recording_files(const Json& record);

// The second tab: the library of finished recordings, filtered by creator,
// sorted, paged, played, shown in their folder and deleted with their files.
class RecordingsScreen final : public ListScreen {
    Q_OBJECT
public:
    RecordingsScreen(QWidget* parent, RecordingStore& recordings, MonitorService& monitor,
                     OpenPath open_path = open_on_desktop_quietly);

    // Rebuilds the creator menu and the current page from the store.
    void refresh() override;
    // Asks, then removes the records and their files.
    void _delete(const std::vector<std::string>& recording_ids);

    [[nodiscard]] QPushButton* refresh_button() const { return refresh_; }
    [[nodiscard]] QComboBox* sort_menu() const { return sort_menu_; }
    [[nodiscard]] QComboBox* creator_menu() const { return creator_menu_; }
    [[nodiscard]] QCheckBox* select_page_box() const { return select_page_; }
    [[nodiscard]] RecordingRow* row(const std::string& recording_id) const;

    // The default opener: open_on_desktop, with failures only logged.
    static void open_on_desktop_quietly(OpenKind kind, const std::filesystem::path& target);

private:
    void build_header();
    void build_filter_bar();
    void build_table();
    void listen();
    ListRow* make_row(QWidget* parent) override;
    void update_creator_filter_options(const std::vector<Json>& recordings);
    // The creator picked in the menu, or absent for "All".
    [[nodiscard]] std::optional<std::string> chosen_creator() const;

    void _play(const Json& record);
    void _open_folder(const Json& record);
    void _delete_selected() override;

    RecordingStore& recordings_;
    MonitorService& monitor_;
    OpenPath open_path_;

    std::vector<std::string> creator_options_;  // the names after "All"

    QPushButton* refresh_ = nullptr;
    QComboBox* sort_menu_ = nullptr;
    QComboBox* creator_menu_ = nullptr;
    QCheckBox* select_page_ = nullptr;
};

}  // namespace orvella::gui
