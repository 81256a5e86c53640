/*
 * Runs the parts that paged list screens have in common: layout, a pool of reused rows, selection,
 * paging and the message shown in place of an empty list. A refresh calls begin_refresh, then
 * page_or_message, and, if that returns a window, next_row for each item and finish_rows at the
 * end. The table, the pager and the select box must be set up before the first refresh, since
 * these steps use them unchecked. Selection is held by id, apart from the row widgets, so it
 * survives paging and refreshes.
 */
#include "gui/screens/list_screen.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/config.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/screens/list_row.hpp"
#include "gui/theme.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/dual_scroll_table.hpp"
#include "gui/widgets/text_label.hpp"
#include "gui/window_memory.hpp"

namespace orvella::gui {
namespace {

// The last widget inside `container` that Tab stops at, in focus-chain order.
QWidget* last_tab_stop_in(QWidget* container)
{
    QWidget* last = nullptr;
    // Follows the focus chain from the container until it leaves the container or comes back round
    // to it. The result is null when nothing inside accepts Tab.
    for (QWidget* w = container->nextInFocusChain(); w != container && container->isAncestorOf(w);
         w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) != 0) {
            last = w;
        }
    }
    return last;
}

}  // namespace

ListScreen::ListScreen(QWidget* parent, int message_spacing) : Screen(parent), message_spacing_(message_spacing)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 20, 24, 16);
    column_->setSpacing(0);
    // Delete asks about the selection, as "Delete selected" does. Only the
    // screen shown answers (the others are hidden), and an entry with the
    // focus keeps the key for its text.
    auto* delete_key = new QShortcut(QKeySequence::Delete, this);
    delete_key->setContext(Qt::WindowShortcut);
    connect(delete_key, &QShortcut::activated, this, [this] { _delete_selected(); });
}

ListScreen::~ListScreen() = default;

void ListScreen::add_title_row(const QString& title, std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* label = make_text_label(this, title, 22, true, COLORS["text"]);
    label->setObjectName(QStringLiteral("title"));
    row->addWidget(label);
    row->addStretch(1);
    for (QPushButton* button : buttons) {
        row->addWidget(button);
    }
    column_->addLayout(row);
    column_->addSpacing(8 + 8);
}

QPushButton* ListScreen::make_delete_selected_button()
{
    delete_selected_ = make_button(this, QStringLiteral("Delete selected"), 120, 32, style_ghost_danger);
    tighten_padding(delete_selected_);
    connect(delete_selected_, &QPushButton::clicked, this, [this] { _delete_selected(); });
    return delete_selected_;
}

void ListScreen::add_filter_bar(std::initializer_list<std::pair<QString, QComboBox*>> filters)
{
    Card* card = make_form_card(this);
    card->setObjectName(QStringLiteral("filter_bar"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(0);
    for (const auto& [label, menu] : filters) {
        menu->setParent(card);
        add_filter_pair(card, row, label, menu);
        watch_filter_menu(menu);
        // Kept with its label because remember_choices builds the menu's key from it. Two filters
        // with the same label would share one key.
        filter_menus_.emplace_back(label, menu);
    }
    row->addStretch(1);
    column_->addWidget(card);
    column_->addSpacing(12);
}

void ListScreen::watch_filter_menu(QComboBox* menu)
{
    // activated, not currentIndexChanged: choosing the value already shown
    // must go back to the first page too, and the program's own changes to
    // a menu (new creator names) must not.
    connect(menu, &QComboBox::activated, this, [this] { _restart_from_first_page(); });
}

QHBoxLayout* ListScreen::add_table(int header_side_margin)
{
    table_ = new DualScrollTable(this, ScrollOptions().border(qcolor(COLORS["border"]), 1));
    table_->setObjectName(QStringLiteral("table"));

    body_layout_ = new QVBoxLayout(table_->body());
    body_layout_->setContentsMargins(BODY_SIDE_MARGIN, ROW_GAP, BODY_SIDE_MARGIN, ROW_GAP);
    // Each row gets ROW_GAP on both sides: 3 px above the first row from the margin, and 6 px
    // between two rows.
    body_layout_->setSpacing(2 * ROW_GAP);
    // The message and its spacing stay after the rows; both collapse while
    // rows are shown.
    above_message_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    message_ = make_text_label(table_->body(), QString(), 13, false, COLORS["muted"]);
    message_->setObjectName(QStringLiteral("empty_message"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->hide();
    below_message_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    body_layout_->addItem(above_message_);
    body_layout_->addWidget(message_);
    body_layout_->addItem(below_message_);
    // The stretch factor gives the table the height that the other parts leave over.
    column_->addWidget(table_, 1);

    auto* header = new QHBoxLayout(table_->header());
    header->setContentsMargins(header_side_margin, 4, header_side_margin, 0);
    header->setSpacing(0);
    return header;
}

void ListScreen::add_actions_heading(QHBoxLayout* header, int width)
{
    auto* actions = make_text_label(table_->header(), QStringLiteral("Actions"), 11, true, COLORS["muted"]);
    actions->setFixedWidth(width);
    actions->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(actions);
}

void ListScreen::add_pager()
{
    column_->addSpacing(8);
    pager_ = new Pager(this);
    column_->addWidget(pager_);
    connect(pager_, &Pager::previous_requested, this, [this] {
        if (page_ > 0) {
            _go_to_page(page_ - 1);
        }
    });
    // No upper check is needed here, because page_or_message clamps the page during the refresh.
    connect(pager_, &Pager::next_requested, this, [this] { _go_to_page(page_ + 1); });
}

void ListScreen::watch_select_box(QCheckBox* box)
{
    select_box_ = box;
    // clicked and not toggled: finish_rows and show_message set this box from code, and toggled
    // would turn that into a change of the selection.
    connect(box, &QCheckBox::clicked, this, [this](bool ticked) { _select_page(ticked); });
}

void ListScreen::remember_choices(const std::shared_ptr<WindowStateStore>& state, const std::string& prefix)
{
    for (const auto& [label, menu] : filter_menus_) {
        // With prefix "a" and label "Sort" the key is "a_sort", so renaming a label also changes
        // its key.
        remember_menu_choice(menu, state, prefix + "_" + label.toLower().toStdString());
    }
    // Setting a menu from code does not emit activated, so the list is brought in line with the
    // menus here.
    refresh();
}

void ListScreen::on_show()
{
    refresh();
    // The table is the timer's context object, so a call still waiting is dropped if the table is
    // destroyed first.
    QTimer::singleShot(20, table_, [table = table_] { table->force_paint(); });
    QTimer::singleShot(80, table_, [table = table_] { table->force_paint(); });
}

QLabel* ListScreen::empty_message() const
{
    // Uses the flag rather than isVisible(), which is false for a message on a screen that is
    // itself hidden.
    return message_shown_ ? message_ : nullptr;
}

void ListScreen::begin_refresh()
{
    // Only the id lookups are emptied. The widgets stay in kept_rows_ for reuse, and selection_ is
    // left alone.
    rows_.clear();
    row_order_.clear();
    table_->show_top();
}

std::optional<PageWindow> ListScreen::page_or_message(int total, bool store_has_items, const QString& no_match,
                                                      const QString& none_yet)
{
    const PageWindow window = page_window(total, page_, config::PAGE_SIZE);
    // The clamped page is written back, so when the last page loses its only item the screen moves
    // to the page before it, and later steps start from there. An empty result means the message
    // is already up and there are no rows to fill.
    page_ = window.page;
    if (total == 0) {
        show_message(store_has_items ? no_match : none_yet, "muted");
        return std::nullopt;
    }
    return window;
}

ListRow* ListScreen::next_row(const std::string& id)
{
    // The number of rows filled so far is also the index of the next kept row. A widget is made
    // only when the pool has run out, so the pool grows to the largest page shown and no further.
    const std::size_t index = row_order_.size();
    if (index == kept_rows_.size()) {
        ListRow* made = make_row(table_->body());
        made->on_click(made->check_box(), [this, made] {
            // Copied, because id() returns a reference to a string that show_item overwrites.
            const std::string shown = made->id();
            _tick_row(shown, made->check_box()->isChecked());
        });
        // The message and its spacers come after the rows in the layout, so inserting at this
        // index keeps layout order equal to pool order.
        body_layout_->insertWidget(static_cast<int>(index), made);
        kept_rows_.push_back(made);
        // Rows are made after the pager; Tab should still reach them first.
        if (pager_ != nullptr) {
            // Moves "Previous" and then "Next" behind the new row's last Tab stop. If the row has
            // no stop, only the order between the two buttons is set.
            QWidget* last = last_tab_stop_in(made);
            for (QWidget* button :
                 {static_cast<QWidget*>(pager_->previous_button()), static_cast<QWidget*>(pager_->next_button())}) {
                if (last != nullptr) {
                    QWidget::setTabOrder(last, button);
                }
                last = button;
            }
        }
    }
    ListRow* row = kept_rows_[index];
    row->show_item(id, selection_.contains(id));
    row->setVisible(true);
    rows_[id] = row;
    row_order_.push_back(id);
    return row;
}

void ListScreen::finish_rows(const PageWindow& window)
{
    // Rows left over from a longer page are hidden, not deleted: after 20 items, a page of 7 hides
    // indexes 7 to 19.
    for (std::size_t index = row_order_.size(); index < kept_rows_.size(); ++index) {
        kept_rows_[index]->hide();
    }
    if (message_shown_) {
        message_shown_ = false;
        message_->hide();
        above_message_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        below_message_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        // changeSize does not tell the layout, which would go on using the old spacer heights
        // without this.
        body_layout_->invalidate();
    }
    pager_->show_window(window);
    const bool all_ticked = std::all_of(row_order_.begin(), row_order_.end(),
                                        [this](const std::string& id) { return selection_.contains(id); });
    // all_of is true for an empty range, so the check for rows keeps the box clear when there are
    // none.
    select_box_->setChecked(!row_order_.empty() && all_ticked);
}

void ListScreen::show_message(const QString& text, std::string_view color_key)
{
    rows_.clear();
    row_order_.clear();
    for (ListRow* row : kept_rows_) {
        row->hide();
    }
    message_->setText(text);
    // A color key the theme does not have falls back to the muted color.
    set_text_color(message_, COLORS.find(color_key).value_or(COLORS["muted"]));
    if (!message_shown_) {
        message_shown_ = true;
        // The body's own row gap already lies above and below the message.
        const int spacing = std::max(0, message_spacing_ - ROW_GAP);
        above_message_->changeSize(0, spacing, QSizePolicy::Minimum, QSizePolicy::Fixed);
        below_message_->changeSize(0, spacing, QSizePolicy::Minimum, QSizePolicy::Fixed);
        body_layout_->invalidate();
        message_->show();
    }
    // A default window has a total of 0, which gives "Page 0 of 0" and disables both buttons.
    pager_->show_window(PageWindow{});
    select_box_->setChecked(false);
}

ListRow* ListScreen::list_row(const std::string& id) const
{
    const auto found = rows_.find(id);
    // Null for an id that is not on the current page, so callers must check the result.
    return found == rows_.end() ? nullptr : found->second;
}

void ListScreen::_select_page(bool ticked)
{
    // Touches only the rows on this page; items selected on other pages keep their state.
    for (const auto& id : row_order_) {
        if (ticked) {
            selection_.insert(id);
        } else {
            selection_.erase(id);
        }
        // setChecked does not emit clicked, so _tick_row is not called back for each row. at()
        // finds each id because next_row fills rows_ and row_order_ together.
        rows_.at(id)->check_box()->setChecked(ticked);
    }
}

void ListScreen::_tick_row(const std::string& id, bool ticked)
{
    if (ticked) {
        selection_.insert(id);
    } else {
        selection_.erase(id);
    }
}

void ListScreen::_go_to_page(int page)
{
    page_ = std::max(page, 0);
    refresh();
}

void ListScreen::_restart_from_first_page()
{
    // A new filter or order puts other items on each page, so the old page number no longer means
    // anything.
    page_ = 0;
    refresh();
}

}  // namespace orvella::gui
