#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <QElapsedTimer>
#include <QString>

#include "core/base/result.hpp"
#include "gui/screens/list_screen.hpp"
#include "gui/screens/update_dialog.hpp"
#include "gui/ui_task.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvella {
class CreatorStore;
class MonitorService;
}  // namespace orvella

namespace orvella::gui {

class CreatorRow;

// The first tab: the creators of the store with their live status, where the
// user adds, filters, sorts, pages, selects, starts, pauses, stops and
// removes creators. Only the selection, the page and the menu choices are
// kept here; everything else is read afresh at every refresh.
class CreatorsScreen final : public ListScreen {
    Q_OBJECT
public:
    CreatorsScreen(QWidget* parent, CreatorStore& creators, MonitorService& monitor,
                   OpenUrl open_url = open_in_browser);

    // Rebuilds the current page from the store and the monitor.
    void refresh() override;
    // One row's status label and buttons; nothing is re-sorted or re-paged.
    void _apply_status(const std::string& creator_id, const QString& status);

    // The status column's tooltip: when the loop runs, the creator's next
    // check and its refused or failed checks; and a warning while the site
    // keeps refusing them. Empty when there is nothing to say.
    [[nodiscard]] QString blocked_tooltip(const std::string& creator_id) const;
    // Status changes waiting for the next batch, and batches applied so far.
    [[nodiscard]] std::size_t pending_status_count() const;
    [[nodiscard]] std::uint64_t status_batches() const { return status_batches_; }

    // A lasting line under the title (ffmpeg missing, say); empty hides it.
    void show_warning(const QString& text);
    [[nodiscard]] QLabel* warning_label() const { return warning_; }

    [[nodiscard]] QLineEdit* entry() const { return entry_; }
    [[nodiscard]] QPushButton* add_button() const { return add_; }
    [[nodiscard]] QLabel* error_label() const { return error_; }
    [[nodiscard]] QPushButton* start_all_button() const { return start_all_; }
    [[nodiscard]] QPushButton* pause_all_button() const { return pause_all_; }
    [[nodiscard]] QComboBox* sort_menu() const { return sort_menu_; }
    [[nodiscard]] QComboBox* status_menu() const { return status_menu_; }
    [[nodiscard]] QCheckBox* select_all_box() const { return select_all_; }
    [[nodiscard]] CreatorRow* row(const std::string& creator_id) const;

private:
    void build_header();
    void build_add_form();
    void build_filter_bar();
    void build_table();
    void listen();
    ListRow* make_row(QWidget* parent) override;

    void _add();
    void _start_all();
    void _pause_all();
    void _delete_selected() override;
    void _start(const std::string& creator_id);
    void _pause(const std::string& creator_id);
    void _stop(const std::string& creator_id);
    void _remove(const std::string& creator_id);
    void _open_profile(const std::string& username);
    // `monitoring` known from the list just read saves reading the store again.
    void _update_action_buttons(const std::string& creator_id, std::optional<bool> monitoring = std::nullopt);
    void report_failure(const Error& error);

    // Applies the status changes gathered since the last batch, at most one
    // batch a frame.
    void _apply_pending_statuses();

    CreatorStore& creators_;
    MonitorService& monitor_;
    OpenUrl open_url_;

    // Statuses published on any thread, latest per creator, until the next
    // batch; shared with the listener, which may outlive the screen. The
    // recording flag is read on the publishing thread, so a batch never waits
    // for the monitor's lock on this one.
    struct PendingStatus {
        QString status;
        bool recording = false;
    };
    struct PendingStatuses {
        mutable std::mutex mutex;
        std::unordered_map<std::string, PendingStatus> latest;
    };
    std::shared_ptr<PendingStatuses> pending_ = std::make_shared<PendingStatuses>();
    std::optional<CoalescedPost> status_post_;
    QElapsedTimer last_batch_;
    bool batch_timer_running_ = false;
    std::uint64_t status_batches_ = 0;
    // Monitoring flags of the rows on the page, as the last refresh read them;
    // every change of the list refreshes, so a batch need not read the file.
    std::unordered_map<std::string, bool> shown_monitoring_;

    QLineEdit* entry_ = nullptr;
    QPushButton* add_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* warning_ = nullptr;
    QPushButton* start_all_ = nullptr;
    QPushButton* pause_all_ = nullptr;
    QComboBox* sort_menu_ = nullptr;
    QComboBox* status_menu_ = nullptr;
    QCheckBox* select_all_ = nullptr;
};

}  // namespace orvella::gui
