#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>

#include "gui/screens/list_paging.hpp"
#include "gui/screens/screen.hpp"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

namespace orvella {
class WindowStateStore;
}

namespace orvella::gui {

class DualScrollTable;
class ListRow;
class Pager;

// What the Creators and Recordings screens share: the column of blocks, the
// table whose rows are kept and filled in place on every refresh, the
// message that stands in for an empty page, the selection, and the pager.
class ListScreen : public Screen {
    Q_OBJECT
public:
    ~ListScreen() override;
    ListScreen(const ListScreen&) = delete;
    ListScreen& operator=(const ListScreen&) = delete;

    void on_show() override;
    // Rebuilds the current page from the stores.
    virtual void refresh() = 0;

    [[nodiscard]] QPushButton* delete_selected_button() const { return delete_selected_; }
    [[nodiscard]] DualScrollTable* table() const { return table_; }
    [[nodiscard]] Pager* pager() const { return pager_; }
    // The message shown instead of rows, or null while rows are shown.
    [[nodiscard]] QLabel* empty_message() const;

    // Chooses the sort and filter remembered under "{prefix}_{label}" (say
    // "creators_sort") again, remembers every new choice, and refreshes.
    void remember_choices(const std::shared_ptr<WindowStateStore>& state, const std::string& prefix);

    [[nodiscard]] const std::set<std::string>& selection() const { return selection_; }
    [[nodiscard]] int current_page() const { return page_; }
    // The rows of the current page, in display order.
    [[nodiscard]] std::vector<std::string> row_ids() const { return row_order_; }

protected:
    // `message_spacing`: the space above and below the empty-page message.
    ListScreen(QWidget* parent, int message_spacing);

    [[nodiscard]] QVBoxLayout* column() const { return column_; }
    // The title at the left, `buttons` at the right; the next block 16 px below.
    void add_title_row(const QString& title, std::initializer_list<QPushButton*> buttons);
    // "Delete selected", for the title row.
    QPushButton* make_delete_selected_button();
    // The filter card of "label menu" pairs; a new choice in any of the
    // menus shows the first page. The table follows 12 px below.
    void add_filter_bar(std::initializer_list<std::pair<QString, QComboBox*>> filters);
    // The table, stretched over the height the other blocks leave. The
    // caller fills the header row it returns, ending with add_actions_heading,
    // and then adds the pager.
    QHBoxLayout* add_table(int header_side_margin);
    void add_actions_heading(QHBoxLayout* header, int width);
    void add_pager();
    // The header box that ticks and unticks the whole page.
    void watch_select_box(QCheckBox* box);

    // A refresh: begin, take the page's window, then one row per item of it
    // and finish_rows; or show_message where the list cannot be read.
    void begin_refresh();
    // The window of the current page over `total` filtered items; for none,
    // nothing, after showing `no_match` when the store holds items that the
    // filters hide, or `none_yet`.
    std::optional<PageWindow> page_or_message(int total, bool store_has_items, const QString& no_match,
                                              const QString& none_yet);
    // The next row of the page, shown for `id`; kept rows are used first.
    ListRow* next_row(const std::string& id);
    void finish_rows(const PageWindow& window);
    void show_message(const QString& text, std::string_view color_key);

    [[nodiscard]] ListRow* list_row(const std::string& id) const;
    // A new row, its own buttons already connected; the screen keeps it.
    virtual ListRow* make_row(QWidget* parent) = 0;
    // Asks about and removes every selected item, on any page.
    virtual void _delete_selected() = 0;

    void deselect(const std::string& id) { selection_.erase(id); }
    void clear_selection() { selection_.clear(); }

private:
    void watch_filter_menu(QComboBox* menu);
    void _restart_from_first_page();
    void _select_page(bool ticked);
    void _tick_row(const std::string& id, bool ticked);
    void _go_to_page(int page);

    int message_spacing_;
    std::set<std::string> selection_;
    int page_ = 0;
    std::vector<std::string> row_order_;
    std::map<std::string, ListRow*> rows_;
    std::vector<ListRow*> kept_rows_;  // in body order; the unused ones hidden
    std::vector<std::pair<QString, QComboBox*>> filter_menus_;

    QVBoxLayout* column_ = nullptr;
    QPushButton* delete_selected_ = nullptr;
    DualScrollTable* table_ = nullptr;
    QVBoxLayout* body_layout_ = nullptr;
    QSpacerItem* above_message_ = nullptr;
    QLabel* message_ = nullptr;
    QSpacerItem* below_message_ = nullptr;
    bool message_shown_ = false;
    QCheckBox* select_box_ = nullptr;
    Pager* pager_ = nullptr;
};

}  // namespace orvella::gui
