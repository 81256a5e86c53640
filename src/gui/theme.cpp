#include "gui/theme.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>

#include "gui/theme_style.hpp"

namespace orvella::gui {
namespace {

// Where each widget keeps its look; a property lives exactly as long as its widget.
constexpr const char* REMEMBERED_PROPERTY = "orvella_enabled_look";
constexpr const char* CHECKBOX_PROPERTY = "orvella_checkbox_look";

void set_colours(ButtonLook& look, const QString& fill, std::string_view hover, std::string_view text)
{
    look.fill = fill;
    look.hover = qhex(hover);
    look.text = qhex(text);
    look.disabled_text = qhex(COLORS["disabled_text"]);
}

// Edits the button's current look, so what the edit leaves alone (radius,
// border) stays as an earlier style operation set it.
template <class Edit> void restyle(QAbstractButton* button, Edit&& edit)
{
    if (button == nullptr) {
        return;
    }
    ButtonLook look = button_look(button);
    edit(look);
    set_button_look(button, look);
}

// Restyles a filled button but keeps the border the theme gave it.
void apply_filled(QAbstractButton* button, std::string_view fill, std::string_view hover)
{
    restyle(button, [&](ButtonLook& look) { set_colours(look, qhex(fill), hover, ON_FILL_TEXT); });
}

// A button keeps its size hint until its style changes; border and padding
// are part of it.
void refresh_size_hint(QAbstractButton* button)
{
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(button, &change);
}

QPalette light_palette()
{
    QPalette palette;
    const std::pair<QPalette::ColorRole, std::string_view> roles[] = {
        {QPalette::Window, COLORS["bg"]},
        {QPalette::WindowText, COLORS["text"]},
        {QPalette::Base, COLORS["input"]},
        {QPalette::AlternateBase, COLORS["row"]},
        {QPalette::Text, COLORS["text"]},
        {QPalette::PlaceholderText, COLORS["placeholder"]},
        {QPalette::Button, COLORS["secondary"]},
        {QPalette::ButtonText, COLORS["text"]},
        {QPalette::BrightText, ON_FILL_TEXT},
        {QPalette::Highlight, COLORS["accent"]},
        {QPalette::HighlightedText, ON_FILL_TEXT},
        {QPalette::ToolTipBase, COLORS["surface"]},
        {QPalette::ToolTipText, COLORS["text"]},
        {QPalette::Link, COLORS["accent"]},
        {QPalette::LinkVisited, COLORS["accent_hover"]},
        {QPalette::Light, COLORS["surface"]},
        {QPalette::Midlight, COLORS["surface_alt"]},
        {QPalette::Mid, COLORS["border_strong"]},
        {QPalette::Dark, COLORS["muted"]},
        {QPalette::Shadow, COLORS["text"]},
    };
    for (const auto& [role, hex] : roles) {
        palette.setColor(QPalette::All, role, qcolor(hex));
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, qcolor(COLORS["disabled_text"]));
    }
    return palette;
}

}  // namespace

QColor qcolor(std::string_view hex)
{
    return QColor(qhex(hex));
}

QString qhex(std::string_view hex)
{
    return QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size()));
}

QFont ui_font(int pixel_size, bool bold)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

void apply_theme(QApplication& application)
{
    // Fusion draws the same on every desktop and ignores a dark system scheme;
    // the explicit palette fixes every colour role to the light table.
    QApplication::setStyle(new ThemeStyle);
    QApplication::setPalette(light_palette());
    QFont font = QApplication::font();
    font.setPixelSize(13);
    application.setFont(font);
}

ButtonLook default_button_look()
{
    return ButtonLook{
        .fill = qhex(COLORS["accent"]),
        .hover = qhex(COLORS["accent_hover"]),
        .text = QString(),
        .disabled_text = qhex(COLORS["disabled_text"]),
        .border_color = QString(),
        .border_width = 0,
        .radius = 6,
    };
}

ButtonLook button_look(const QAbstractButton* button)
{
    if (button != nullptr) {
        const QVariant stored = button->property(BUTTON_LOOK_PROPERTY);
        if (stored.canConvert<ButtonLook>()) {
            return stored.value<ButtonLook>();
        }
    }
    return default_button_look();
}

void set_button_look(QAbstractButton* button, const ButtonLook& look)
{
    if (button == nullptr) {
        return;
    }
    // List rows ask for the look they already have on every refresh.
    const QVariant stored = button->property(BUTTON_LOOK_PROPERTY);
    const bool styled = stored.metaType() == QMetaType::fromType<ButtonLook>();
    if (styled && stored.value<ButtonLook>() == look) {
        return;
    }
    const bool resized = !styled || stored.value<ButtonLook>().border_width != look.border_width;
    button->setProperty(BUTTON_LOOK_PROPERTY, QVariant::fromValue(look));
    // ThemeStyle draws the look; hover needs the enter and leave repaints.
    button->setAttribute(Qt::WA_Hover, true);
    if (resized) {
        refresh_size_hint(button);
    }
    button->update();
}

void set_button_padding(QAbstractButton* button, int pixels)
{
    if (button == nullptr) {
        return;
    }
    button->setProperty(BUTTON_PADDING_PROPERTY, pixels);
    refresh_size_hint(button);
    button->update();
}

std::optional<ButtonLook> remembered_enabled_look(const QAbstractButton* button)
{
    if (button == nullptr) {
        return std::nullopt;
    }
    const QVariant stored = button->property(REMEMBERED_PROPERTY);
    if (!stored.canConvert<ButtonLook>()) {
        return std::nullopt;
    }
    return stored.value<ButtonLook>();
}

void set_button_state(QAbstractButton* button, QStringView state)
{
    if (button == nullptr) {
        return;
    }
    const ButtonLook current = button_look(button);
    if (state.toString().toLower() == u"disabled") {
        // Taken once: a second disable must not capture the disabled look.
        if (!remembered_enabled_look(button)) {
            button->setProperty(REMEMBERED_PROPERTY, QVariant::fromValue(current));
        }
        button->setEnabled(false);
        ButtonLook look = current;
        look.fill = look.hover = qhex(COLORS["disabled"]);
        look.text = look.disabled_text = qhex(COLORS["disabled_text"]);
        look.border_color = qhex(COLORS["disabled_border"]);
        look.border_width = 1;
        set_button_look(button, look);
        return;
    }
    button->setEnabled(true);
    if (auto remembered = remembered_enabled_look(button)) {
        ButtonLook look = *remembered;
        look.disabled_text = current.disabled_text;
        set_button_look(button, look);
    }
}

CheckBoxLook checkbox_look(const QCheckBox* box)
{
    if (box != nullptr) {
        const QVariant stored = box->property(CHECKBOX_PROPERTY);
        if (stored.canConvert<CheckBoxLook>()) {
            return stored.value<CheckBoxLook>();
        }
    }
    return CheckBoxLook{
        .fill = qhex(COLORS["accent"]),
        .hover = qhex(COLORS["accent_hover"]),
        .border = qhex(COLORS["border_strong"]),
        .check_mark = qhex(ON_FILL_TEXT),
        .text = qhex(COLORS["text"]),
        .disabled_text = qhex(COLORS["disabled_text"]),
    };
}

void set_checkbox_look(QCheckBox* box, const CheckBoxLook& look)
{
    if (box == nullptr) {
        return;
    }
    box->setProperty(CHECKBOX_PROPERTY, QVariant::fromValue(look));
    QPalette palette = box->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(look.text));
    palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(look.text));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(look.disabled_text));
    box->setPalette(palette);
    box->setAttribute(Qt::WA_Hover, true);
    box->update();
}

void style_entry(QLineEdit* entry)
{
    if (entry == nullptr) {
        return;
    }
    entry->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; border: 1px solid %2;"
                                        " border-radius: 6px; padding: 0px 8px; }")
                             .arg(qhex(COLORS["input"]), qhex(COLORS["input_border"])));
    // Text colours go through the palette so the placeholder keeps its own.
    QPalette palette = entry->palette();
    palette.setColor(QPalette::Text, qcolor(COLORS["text"]));
    palette.setColor(QPalette::PlaceholderText, qcolor(COLORS["placeholder"]));
    entry->setPalette(palette);
}

void style_option_menu(QComboBox* menu)
{
    if (menu == nullptr) {
        return;
    }
    // Drawn by the application style (field and arrow part); the palette
    // colours the text and the drop-down list.
    menu->setProperty(OPTION_MENU_PROPERTY, true);
    menu->setAttribute(Qt::WA_Hover, true);
    QPalette palette = menu->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Text, qcolor(COLORS["text"]));
        palette.setColor(group, QPalette::ButtonText, qcolor(COLORS["text"]));
        palette.setColor(group, QPalette::WindowText, qcolor(COLORS["text"]));
        palette.setColor(group, QPalette::Base, qcolor(COLORS["surface"]));
        palette.setColor(group, QPalette::Window, qcolor(COLORS["surface"]));
        palette.setColor(group, QPalette::Highlight, qcolor(COLORS["row_hover"]));
        palette.setColor(group, QPalette::HighlightedText, qcolor(COLORS["text"]));
    }
    menu->setPalette(palette);
    menu->update();
}

void style_secondary_button(QAbstractButton* button)
{
    // White with a clear outline: on the grey window and rows a pale fill
    // alone read as plain text ("Pause all", "Next"), and a disabled button,
    // greyed and outlined, looked the more clickable of the two.
    restyle(button, [](ButtonLook& look) {
        set_colours(look, qhex(COLORS["surface"]), COLORS["secondary_hover"], COLORS["text"]);
        look.border_color = qhex(COLORS["border_strong"]);
        look.border_width = 1;
    });
}

void style_ghost_danger(QAbstractButton* button)
{
    restyle(button, [](ButtonLook& look) {
        set_colours(look, QStringLiteral("transparent"), COLORS["danger_soft"], COLORS["danger"]);
        look.border_color = qhex(COLORS["danger"]);
        look.border_width = 1;
    });
}

void style_primary_button(QAbstractButton* button)
{
    apply_filled(button, COLORS["accent"], COLORS["accent_hover"]);
}

void style_success_button(QAbstractButton* button)
{
    apply_filled(button, COLORS["success"], COLORS["success_hover"]);
}

void style_danger_button(QAbstractButton* button)
{
    apply_filled(button, COLORS["danger"], DANGER_HOVER);
}

void style_checkbox(QCheckBox* box)
{
    set_checkbox_look(box, CheckBoxLook{
                               .fill = qhex(COLORS["accent"]),
                               .hover = qhex(COLORS["accent_hover"]),
                               .border = qhex(COLORS["border_strong"]),
                               .check_mark = qhex(ON_FILL_TEXT),
                               .text = qhex(COLORS["text"]),
                               .disabled_text = qhex(COLORS["disabled_text"]),
                           });
}

void set_text_color(QWidget* widget, std::string_view hex)
{
    if (widget == nullptr) {
        return;
    }
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, qcolor(hex));
        palette.setColor(group, QPalette::Text, qcolor(hex));
    }
    widget->setPalette(palette);
}

}  // namespace orvella::gui
