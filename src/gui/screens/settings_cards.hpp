#pragma once

#include <string_view>

#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace orvella::gui {

class ScrollablePanel;

// The Settings screen's widgets, built once; the screen wires and fills them.
struct SettingsWidgets {
    ScrollablePanel* panel = nullptr;
    // The column of cards, for cards built elsewhere.
    QVBoxLayout* column = nullptr;
    QWidget* contact_card = nullptr;

    QLineEdit* folder_entry = nullptr;
    QPushButton* browse = nullptr;
    QPushButton* save_folder = nullptr;
    QPushButton* use_default = nullptr;

    QLabel* interval_warning = nullptr;
    QComboBox* interval_menu = nullptr;
    QLabel* interval_status = nullptr;
    QSpinBox* request_ceiling = nullptr;
    QLabel* request_ceiling_note = nullptr;

    QCheckBox* proxy_enabled = nullptr;
    QComboBox* proxy_type = nullptr;
    QLineEdit* proxy_host = nullptr;
    QLineEdit* proxy_port = nullptr;
    QLineEdit* proxy_username = nullptr;
    QLineEdit* proxy_password = nullptr;
    QPushButton* save_proxy = nullptr;
    QPushButton* test_proxy = nullptr;
    // Shared by the folder and proxy messages.
    QLabel* status = nullptr;

    QLabel* support_address = nullptr;
    QPushButton* email_support = nullptr;
};

// Builds the header and the four cards inside a scroll panel that fills `screen`.
SettingsWidgets build_settings_cards(QWidget* screen, const QString& support_email);

// The pieces every card is made of, for cards built outside this module.
// A card (title, then description) appended to `column`; its content goes
// into the layout returned, whose parent widget is the card.
QVBoxLayout* add_settings_card(QVBoxLayout* column, QWidget* body, const QString& name, const QString& title,
                               const QString& description);
// A muted (or otherwise coloured) label wrapped at the cards' text width,
// and the row that gives it its real height.
QLabel* make_wrapped_label(const QString& text, QWidget* parent, std::string_view color);
void add_wrapped_label(QVBoxLayout* layout, QLabel* label);
QPushButton* make_settings_button(const QString& text, QWidget* parent, int width, int height, bool primary);
QLineEdit* make_settings_entry(QWidget* parent, int height);
// A status line: plain text, wrapped, selectable.
QLabel* make_status_line(QWidget* parent);

// Puts a message on a status line in a COLORS value.
void set_status_line(QLabel* line, const QString& text, std::string_view color);

}  // namespace orvella::gui
