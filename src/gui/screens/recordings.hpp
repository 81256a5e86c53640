#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "core/services/json_store.hpp"
#include "gui/desktop_open.hpp"
#include "gui/screens/screen.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvella {
class MonitorService;
class RecordingStore;
}  // namespace orvella

namespace orvella::gui {

class DualScrollTable;
class Pager;
class RecordingRow;

// Deletes a removed recording's own files: its MP4 and its thumbnail, each
// only when it is a file of the expected kind (never a folder, never anything
// else a hand-edited path may name). Files that cannot be deleted stay.
void delete_recording_files(const Json& record);

// The second tab: the library of finished recordings, filtered by creator,
// sorted, paged, played, shown in their folder and deleted with their files.
class RecordingsScreen final : public Screen {
    Q_OBJECT
public:
    RecordingsScreen(QWidget* parent, RecordingStore& recordings, MonitorService& monitor,
                     OpenPath open_path = open_on_desktop_quietly);
    ~RecordingsScreen() override;
    RecordingsScreen(const RecordingsScreen&) = delete;
    RecordingsScreen& operator=(const RecordingsScreen&) = delete;

    void on_show() override;
    // Rebuilds the creator menu and the current page from the store.
    void refresh();
    // Asks, then removes the records and their files.
    void _delete(const std::vector<std::string>& recording_ids);

    [[nodiscard]] QPushButton* delete_selected_button() const { return delete_selected_; }
    [[nodiscard]] QPushButton* refresh_button() const { return refresh_; }
    [[nodiscard]] QComboBox* sort_menu() const { return sort_menu_; }
    [[nodiscard]] QComboBox* creator_menu() const { return creator_menu_; }
    [[nodiscard]] QCheckBox* select_page_box() const { return select_page_; }
    [[nodiscard]] DualScrollTable* table() const { return table_; }
    [[nodiscard]] Pager* pager() const { return pager_; }
    [[nodiscard]] QLabel* empty_message() const { return empty_message_; }

    [[nodiscard]] const std::set<std::string>& selection() const { return selection_; }
    [[nodiscard]] int current_page() const { return page_; }
    [[nodiscard]] std::vector<std::string> row_ids() const { return row_order_; }
    [[nodiscard]] RecordingRow* row(const std::string& recording_id) const;

    // The default opener: open_on_desktop, with failures only logged.
    static void open_on_desktop_quietly(OpenKind kind, const std::filesystem::path& target);

private:
    void build_header();
    void build_filter_bar();
    void build_table();
    void listen();
    void update_creator_filter_options(const std::vector<Json>& recordings);
    void show_message(const QString& text, std::string_view color_key);

    void _play(const Json& record);
    void _open_folder(const Json& record);
    void _delete_selected();
    void _select_page(bool ticked);
    void _tick_row(const std::string& recording_id, bool ticked);
    void _go_to_page(int page);
    void _restart_from_first_page();

    RecordingStore& recordings_;
    MonitorService& monitor_;
    OpenPath open_path_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::set<std::string> selection_;
    int page_ = 0;
    std::vector<std::string> creator_options_;  // the names after "All"
    std::vector<std::string> row_order_;
    std::map<std::string, RecordingRow*> rows_;

    QVBoxLayout* column_ = nullptr;
    QPushButton* delete_selected_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QComboBox* sort_menu_ = nullptr;
    QComboBox* creator_menu_ = nullptr;
    QCheckBox* select_page_ = nullptr;
    DualScrollTable* table_ = nullptr;
    QVBoxLayout* body_layout_ = nullptr;
    QLabel* empty_message_ = nullptr;
    Pager* pager_ = nullptr;
};

}  // namespace orvella::gui
