#pragma once

#include <functional>
#include <span>
#include <string_view>

#include <QLabel>
#include <QString>
#include <QWidget>

#include "gui/screens/list_paging.hpp"

class QAbstractButton;
class QComboBox;
class QHBoxLayout;
class QPushButton;

namespace orvella::gui {

class Card;

// The building blocks the two list screens share.

QString qtext(std::string_view utf8);

// A one-line label that ends in "…" when its text is wider than it, and
// shows the whole text as its tooltip then. Long names and titles never widen
// a row.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(QWidget* parent, const QString& text, int size, bool bold, std::string_view color_key);

    [[nodiscard]] QString full_text() const { return full_text_; }
    void set_full_text(const QString& text);
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_text_;
};

// A button of a fixed size in one of the theme's styles.
QPushButton* make_button(QWidget* parent, const QString& text, int width, int height, void (*style)(QAbstractButton*));

// Drops the theme's side padding, so that a narrow button (a glyph, or a
// label that nearly fills it) shows its text whole.
void tighten_padding(QAbstractButton* button);

// A white card with the thin border and a 12 px radius (forms, filter bars).
Card* make_form_card(QWidget* parent);

// An option menu of fixed size holding `options` in order.
QComboBox* make_option_menu(QWidget* parent, std::span<const std::string_view> options, int width);

// A filter card: "label menu", 12 px between pairs, 16 px from the card's left.
// Adds the pair to `row`.
void add_filter_pair(QWidget* card, QHBoxLayout* row, const QString& label, QComboBox* menu);

// "Previous", the page label and "Next".
class Pager final : public QWidget {
    Q_OBJECT
public:
    explicit Pager(QWidget* parent);

    // Label text and which buttons work for this page.
    void show_window(const PageWindow& window);

    [[nodiscard]] QPushButton* previous_button() const { return previous_; }
    [[nodiscard]] QPushButton* next_button() const { return next_; }
    [[nodiscard]] QLabel* label() const { return label_; }

Q_SIGNALS:
    void previous_requested();
    void next_requested();

private:
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QLabel* label_ = nullptr;
};

}  // namespace orvella::gui
