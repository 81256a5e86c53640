/*
 * Builds the themed widgets that list screens are put together from: eliding labels, buttons,
 * cards, option menus and the pager. The factory functions hand back widgets parented to the
 * caller's widget, so Qt's parent ownership frees them. The pager keeps no page number: it emits
 * requests, and its owner answers by calling show_window with the new window.
 */
#include "gui/screens/list_parts.hpp"

#include <algorithm>

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/theme.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/text_label.hpp"

namespace orvella::gui {

QString qtext(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

ElidedLabel::ElidedLabel(QWidget* parent, const QString& text, int size, bool bold, std::string_view color_key)
    : QLabel(parent), full_text_(text)
{
    setFont(ui_font(size, bold));
    setTextFormat(Qt::PlainText);
    if (const auto hex = COLORS.find(color_key)) {
        set_text_color(this, *hex);
    }
    // Ignored lets the layout give the label any width, whatever its text would need; with the
    // zero minimum width below, a long name cannot push its neighbours aside.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elide();
}

void ElidedLabel::set_full_text(const QString& text)
{
    if (text == full_text_) {
        return;
    }
    full_text_ = text;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    // Measures the full text, not the text now shown, so a label that grows wider gets its hidden
    // letters back. The width is kept at 1 or more for a label that has no room yet.
    const QString shown = fontMetrics().elidedText(full_text_, Qt::ElideRight, std::max(width(), 1));
    setText(shown);
    setToolTip(shown == full_text_ ? QString() : plain_tooltip(full_text_));
}

QPushButton* make_button(QWidget* parent, const QString& text, int width, int height, void (*style)(QAbstractButton*))
{
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(width, height);
    button->setFont(ui_font(13));
    button->setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a mouse click does not move the focus to it.
    button->setFocusPolicy(Qt::TabFocus);
    if (style != nullptr) {
        style(button);
    }
    return button;
}

void tighten_padding(QAbstractButton* button)
{
    set_button_padding(button, 0);
}

Card* make_form_card(QWidget* parent)
{
    auto* card = new Card(parent);
    card->set_fill(qcolor(COLORS["surface"]));
    card->set_radius(12);
    card->set_border(qcolor(COLORS["border"]), 1);
    return card;
}

QComboBox* make_option_menu(QWidget* parent, std::span<const std::string_view> options, int width)
{
    auto* menu = new QComboBox(parent);
    for (const auto option : options) {
        menu->addItem(qtext(option));
    }
    menu->setFixedSize(width, 32);
    menu->setFont(ui_font(13));
    menu->setCursor(Qt::PointingHandCursor);
    style_option_menu(menu);
    return menu;
}

void add_filter_pair(QWidget* card, QHBoxLayout* row, const QString& label, QComboBox* menu)
{
    // Only an empty row skips the gap, so the space falls between pairs and not before the first.
    if (row->count() > 0) {
        row->addSpacing(12);
    }
    row->addWidget(make_text_label(card, label, 12, false, COLORS["muted"]));
    row->addSpacing(6);
    row->addWidget(menu);
}

Pager::Pager(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    previous_ = make_button(this, QStringLiteral("Previous"), 90, 30, style_secondary_button);
    previous_->setObjectName(QStringLiteral("previous"));
    label_ = make_text_label(this, QStringLiteral("Page 0 of 0"), 12, false, COLORS["muted"]);
    label_->setObjectName(QStringLiteral("page_label"));
    next_ = make_button(this, QStringLiteral("Next"), 90, 30, style_secondary_button);
    next_->setObjectName(QStringLiteral("next"));
    row->addWidget(previous_);
    row->addSpacing(12);
    row->addWidget(label_);
    row->addSpacing(12);
    row->addWidget(next_);
    // The stretch takes the spare width, which keeps the pager's parts together at the left.
    row->addStretch(1);
    connect(previous_, &QPushButton::clicked, this, &Pager::previous_requested);
    connect(next_, &QPushButton::clicked, this, &Pager::next_requested);
}

void Pager::show_window(const PageWindow& window)
{
    label_->setText(page_label_text(window));
    const bool any = window.total > 0;
    set_button_state(previous_, any && window.page > 0 ? u"normal" : u"disabled");
    // Pages count from 0: with 3 pages, page 2 is the last, 2 < 2 fails and "Next" is disabled. An
    // empty list disables both buttons.
    set_button_state(next_, any && window.page < window.pages - 1 ? u"normal" : u"disabled");
}

}  // namespace orvella::gui
