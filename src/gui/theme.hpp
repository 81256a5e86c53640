#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QMetaType>
#include <QString>
#include <QStringView>

class QAbstractButton;
class QApplication;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace orvella::gui {

struct ColorEntry {
    std::string_view key;
    std::string_view value;
};

// The light palette, addressed by role. `COLORS["bg"]` is checked while
// compiling, so a misspelt key is a build error rather than a wrong colour.
class ColorTable final {
public:
    static constexpr std::array<ColorEntry, 33> ENTRIES{{
        {"bg", "#f0f2f6"},
        {"surface", "#ffffff"},
        {"surface_alt", "#f7f8fb"},
        {"row", "#f7f8fb"},
        {"row_hover", "#eef1f6"},
        {"input", "#ffffff"},
        {"input_border", "#d5dae3"},
        {"border", "#e3e7ee"},
        {"border_strong", "#c8ced9"},
        {"text", "#141820"},
        {"muted", "#6a7383"},
        {"placeholder", "#9aa3b2"},
        {"accent", "#e23d2d"},
        {"accent_hover", "#c93324"},
        {"accent_soft", "#fff1ef"},
        {"accent_soft_border", "#f5c4be"},
        {"success", "#1a7f4f"},
        {"success_hover", "#156b42"},
        {"warning", "#a67c00"},
        {"danger", "#c0392b"},
        {"danger_soft", "#fdf0ef"},
        {"live", "#e23d2d"},
        {"nav", "#ffffff"},
        {"nav_hover", "#f0f2f6"},
        {"nav_active", "#fff1ef"},
        {"nav_active_text", "#c93324"},
        {"secondary", "#eef1f6"},
        {"secondary_hover", "#e2e6ee"},
        {"scrollbar", "#d5dae3"},
        {"scrollbar_hover", "#b8c0cd"},
        {"disabled", "#dfe3eb"},
        {"disabled_text", "#9aa3b2"},
        {"disabled_border", "#cfd5e0"},
    }};

    consteval std::string_view operator[](std::string_view key) const
    {
        for (const auto& entry : ENTRIES) {
            if (entry.key == key) {
                return entry.value;
            }
        }
        throw std::invalid_argument("unknown colour key");
    }

    // For keys only known at run time.
    [[nodiscard]] constexpr std::optional<std::string_view> find(std::string_view key) const
    {
        for (const auto& entry : ENTRIES) {
            if (entry.key == key) {
                return entry.value;
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] constexpr std::size_t size() const { return ENTRIES.size(); }
    [[nodiscard]] constexpr const auto& entries() const { return ENTRIES; }
};

inline constexpr ColorTable COLORS{};

// The two colours outside the table: text on filled buttons and check marks,
// and the hover fill of danger buttons.
inline constexpr std::string_view ON_FILL_TEXT = "#ffffff";
inline constexpr std::string_view DANGER_HOVER = "#a33d3d";

// Colour values as the toolkit wants them.
QColor qcolor(std::string_view hex);
QString qhex(std::string_view hex);

// The application font at a pixel size.
QFont ui_font(int pixel_size, bool bold = false);

// Light appearance with the application palette, whatever the desktop uses.
// Call once, after the QApplication exists and before any widget.
void apply_theme(QApplication& application);

// What a button looks like; ThemeStyle draws it. Colours are "#rrggbb" or
// "transparent"; an empty text colour means white, as on filled buttons.
struct ButtonLook {
    QString fill;
    QString hover;
    QString text;
    QString disabled_text;
    QString border_color;
    int border_width = 0;
    int radius = 6;

    friend bool operator==(const ButtonLook&, const ButtonLook&) = default;
};

// The look of a button that no style operation has touched.
ButtonLook default_button_look();
// The button's current look (the default look when it was never styled).
ButtonLook button_look(const QAbstractButton* button);
// Replaces the button's look; callers change single fields of button_look().
void set_button_look(QAbstractButton* button, const ButtonLook& look);

// Side padding between border and label (12 px unless set); it counts in the
// button's size hint.
void set_button_padding(QAbstractButton* button, int pixels);

// The look remembered at the button's first disable, if any.
std::optional<ButtonLook> remembered_enabled_look(const QAbstractButton* button);

// "disabled" in any letter case disables with the muted look; anything else
// enables and restores the look the button had before its first disable.
void set_button_state(QAbstractButton* button, QStringView state);

struct CheckBoxLook {
    QString fill;
    QString hover;
    QString border;
    QString check_mark;
    QString text;
    QString disabled_text;

    friend bool operator==(const CheckBoxLook&, const CheckBoxLook&) = default;
};

CheckBoxLook checkbox_look(const QCheckBox* box);
void set_checkbox_look(QCheckBox* box, const CheckBoxLook& look);

void style_entry(QLineEdit* entry);
void style_option_menu(QComboBox* menu);
void style_secondary_button(QAbstractButton* button);
void style_ghost_danger(QAbstractButton* button);
void style_primary_button(QAbstractButton* button);
void style_success_button(QAbstractButton* button);
void style_danger_button(QAbstractButton* button);
void style_checkbox(QCheckBox* box);

// Sets a label's (or any widget's) text colour through its palette.
void set_text_color(QWidget* widget, std::string_view hex);

}  // namespace orvella::gui

Q_DECLARE_METATYPE(orvella::gui::ButtonLook)
Q_DECLARE_METATYPE(orvella::gui::CheckBoxLook)
