/*
 * Builds the widgets of the Settings page and returns pointers to those the screen works with.
 * build_settings_cards makes the scrolling panel and its column; each card builder then gets an
 * empty card from add_settings_card, adds its inputs below the description and records them in the
 * shared SettingsWidgets. No signal is connected and no saved setting is read here, so the values
 * set are only starting ones. Qt's parent widgets own everything created, which is why the struct
 * can hold plain pointers.
 */
#include "gui/screens/settings_cards.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/base/config.hpp"
#include "core/base/proxy.hpp"
#include "gui/theme.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/scrollable_panel.hpp"
#include "gui/widgets/text_label.hpp"

namespace orvella::gui {
namespace {

// Upper limit for wrapped text, in pixels, so that lines stay readable in a wide window.
constexpr int WRAP_WIDTH = 640;
constexpr int CARD_PADDING = 20;

// Passes the length along, because a string_view need not end in a null character.
QString text_of(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The label may still be narrower than the wrap width. Place it with add_wrapped_label, so that
// its height follows the width it really gets.
QLabel* make_wrapped_label(const QString& text, QWidget* parent, std::string_view color)
{
    QLabel* label = make_text_label(parent, text, 12, false, color);
    label->setWordWrap(true);
    label->setMaximumWidth(WRAP_WIDTH);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A wrapped label grows to its wrap width and no further. In a row of its
// own the layout asks for its height at the width it really gets, so the
// last wrapped line is never cut off.
void add_wrapped_label(QVBoxLayout* layout, QLabel* label)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // In a row 900 px wide the label takes its maximum of 640 and the trailing stretch the other
    // 260; in a row of 500 the label takes all of it.
    row->addWidget(label, 1);
    row->addStretch(0);
    layout->addLayout(row);
}

QPushButton* make_settings_button(const QString& text, QWidget* parent, int width, int height, bool primary)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(width, height);
    button->setCursor(Qt::PointingHandCursor);
    if (primary) {
        style_primary_button(button);
    } else {
        style_secondary_button(button);
    }
    return button;
}

QLineEdit* make_settings_entry(QWidget* parent, int height)
{
    auto* entry = new QLineEdit(parent);
    entry->setFixedHeight(height);
    style_entry(entry);
    return entry;
}

// Starts empty and muted; set_status_line later gives it a text and a colour. Word wrap lets a
// long message grow downwards instead of widening the card.
QLabel* make_status_line(QWidget* parent)
{
    QLabel* line = make_text_label(parent, QString(), 12, false, COLORS["muted"]);
    line->setWordWrap(true);
    // Paths and errors can be long; let the user copy them.
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return line;
}

// A card with its title and description; content goes below them.
QVBoxLayout* add_settings_card(QVBoxLayout* column, QWidget* body, const QString& name, const QString& title,
                               const QString& description)
{
    // The card is a child of `body`, the widget that scrolls, and `column` only places it there.
    // Both must belong together: `column` is the layout installed on `body`.
    auto* card = new Card(body);
    card->setObjectName(name);
    card->set_fill(qcolor(COLORS["surface"]));
    card->set_radius(12);
    card->set_border(qcolor(COLORS["border"]), 1);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(CARD_PADDING, CARD_PADDING, CARD_PADDING, CARD_PADDING);
    // No automatic spacing: each card builder sets its own gaps with addSpacing, so a new widget
    // needs one too or it sits tight against the one above.
    layout->setSpacing(0);
    layout->addWidget(make_text_label(card, title, 15, true, COLORS["text"]));
    layout->addSpacing(4);
    // Without a description the card holds just the title and the 4 px gap below it.
    if (!description.isEmpty()) {
        add_wrapped_label(layout, make_wrapped_label(description, card, COLORS["muted"]));
    }
    column->addWidget(card);
    // Callers append to this layout and reach the card itself through its parentWidget().
    return layout;
}

namespace {

void build_folder_card(SettingsWidgets& w, QVBoxLayout* column, QWidget* body)
{
    QVBoxLayout* card =
        add_settings_card(column, body, QStringLiteral("folder_card"), QStringLiteral("Recordings folder"),
                          QStringLiteral("New recordings are written here. Existing files are not moved."));
    // The layout is installed on the card, so this is the card. Making it the parent of the inputs
    // ties their lifetime to it.
    QWidget* owner = card->parentWidget();
    card->addSpacing(12);
    auto* entry_row = new QHBoxLayout;
    entry_row->setSpacing(8);
    w.folder_entry = make_settings_entry(owner, 36);
    // Object names make a widget reachable through findChild, so changing one breaks any lookup
    // that uses it.
    w.folder_entry->setObjectName(QStringLiteral("folder_entry"));
    w.browse = make_settings_button(QStringLiteral("Browse\u2026"), owner, 100, 36, false);
    // The entry takes the width left over by the fixed 100 px button.
    entry_row->addWidget(w.folder_entry, 1);
    entry_row->addWidget(w.browse);
    card->addLayout(entry_row);

    card->addSpacing(8);
    auto* button_row = new QHBoxLayout;
    button_row->setSpacing(8);
    w.save_folder = make_settings_button(QStringLiteral("Save folder"), owner, 110, 34, true);
    w.use_default = make_settings_button(QStringLiteral("Use default"), owner, 110, 34, false);
    button_row->addWidget(w.save_folder);
    button_row->addWidget(w.use_default);
    // The stretch takes up the spare width and keeps both buttons at the left.
    button_row->addStretch(1);
    card->addLayout(button_row);
}

void build_interval_card(SettingsWidgets& w, QVBoxLayout* column, QWidget* body)
{
    QVBoxLayout* card =
        add_settings_card(column, body, QStringLiteral("interval_card"), QStringLiteral("Live check interval"),
                          QStringLiteral("How often the app checks monitored creators for a new livestream."));
    QWidget* owner = card->parentWidget();
    card->addSpacing(6);
    w.interval_warning = make_wrapped_label(
        QStringLiteral("Warning: a very low interval can look like aggressive scraping and may get your IP "
                       "blacklisted by TikTok. Recommended interval is 30 seconds or higher."),
        owner, COLORS["warning"]);
    w.interval_warning->setObjectName(QStringLiteral("interval_warning"));
    add_wrapped_label(card, w.interval_warning);

    card->addSpacing(12);
    w.interval_menu = new QComboBox(owner);
    w.interval_menu->setObjectName(QStringLiteral("interval_menu"));
    w.interval_menu->setFixedSize(180, 34);
    // The seconds travel as the item's data, so the chosen interval can be read as a number
    // without parsing its label.
    for (const auto& [seconds, label] : config::POLL_INTERVAL_OPTIONS) {
        w.interval_menu->addItem(text_of(label), seconds);
    }
    // On a combo box that is not editable this selects the item with exactly this text and does
    // nothing if there is none, so it has to match a label in POLL_INTERVAL_OPTIONS. The options
    // must be added first.
    w.interval_menu->setCurrentText(QStringLiteral("60 seconds"));
    style_option_menu(w.interval_menu);
    // The alignment keeps the menu at the left edge; without it, the fixed-size widget would be
    // placed within the whole width of the card.
    card->addWidget(w.interval_menu, 0, Qt::AlignLeft);

    card->addSpacing(12);
    card->addWidget(make_text_label(owner, QStringLiteral("Requests per second to TikTok"), 13, true, COLORS["text"]));
    w.request_ceiling = new QSpinBox(owner);
    w.request_ceiling->setObjectName(QStringLiteral("request_ceiling"));
    // The range comes before the value, because a spin box clamps what it is given: before this
    // call its limits are Qt's defaults, 0 to 99.
    w.request_ceiling->setRange(config::MIN_REQUESTS_PER_SECOND, config::MAX_REQUESTS_PER_SECOND);
    w.request_ceiling->setValue(config::DEFAULT_MAX_REQUESTS_PER_SECOND);
    w.request_ceiling->setFixedSize(180, 34);
    card->addWidget(w.request_ceiling, 0, Qt::AlignLeft);
    // The example in the text follows from 60 seconds at 5 requests a second, which is 300
    // requests for each interval. At that rate 600 checks of one request each would take 120
    // seconds.
    w.request_ceiling_note = make_wrapped_label(
        QStringLiteral("Checks are spread over the interval and never send TikTok more than this many requests a "
                       "second (default %1). With more creators than the interval allows at this rate (for example "
                       "over 300 at 60 seconds and 5 a second), each creator is checked less often than the "
                       "interval.")
            .arg(config::DEFAULT_MAX_REQUESTS_PER_SECOND),
        owner, COLORS["muted"]);
    w.request_ceiling_note->setObjectName(QStringLiteral("request_ceiling_note"));
    add_wrapped_label(card, w.request_ceiling_note);

    card->addSpacing(4);
    w.interval_status = make_status_line(owner);
    w.interval_status->setObjectName(QStringLiteral("interval_status"));
    card->addWidget(w.interval_status);
}

void build_proxy_card(SettingsWidgets& w, QVBoxLayout* column, QWidget* body)
{
    QVBoxLayout* card = add_settings_card(column, body, QStringLiteral("proxy_card"), QStringLiteral("Proxy"),
                                          QStringLiteral("Used for TikTok live checks when enabled."));
    QWidget* owner = card->parentWidget();
    card->addSpacing(12);
    w.proxy_enabled = new QCheckBox(QStringLiteral("Use proxy"), owner);
    w.proxy_enabled->setObjectName(QStringLiteral("proxy_enabled"));
    w.proxy_enabled->setFont(ui_font(13));
    style_checkbox(w.proxy_enabled);
    card->addWidget(w.proxy_enabled);
    card->addSpacing(12);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(4);
    // Only the input column grows; the label column keeps the width of its labels.
    grid->setColumnStretch(1, 1);
    int row = 0;
    // Appends one line to the grid. `row` is captured by reference and counts up, so the order of
    // the calls is the order on screen, and a new field needs no index of its own.
    const auto add_row = [&](const QString& name, QWidget* input, Qt::Alignment alignment = {}) {
        QLabel* label = make_text_label(owner, name, 12, false, COLORS["muted"]);
        // One width for each label makes the inputs start at the same x, however long the name is.
        label->setFixedWidth(90);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(label, row, 0);
        grid->addWidget(input, row, 1, alignment);
        ++row;
    };

    w.proxy_type = new QComboBox(owner);
    w.proxy_type->setObjectName(QStringLiteral("proxy_type"));
    w.proxy_type->setFixedSize(160, 34);
    // The visible text is also the only value an item carries, so the chosen scheme is read back
    // from the text.
    for (const auto scheme : PROXY_SCHEME_OPTIONS) {
        w.proxy_type->addItem(text_of(scheme));
    }
    w.proxy_type->setCurrentText(QStringLiteral("http"));
    style_option_menu(w.proxy_type);
    // Left-aligned to keep the menu at the start of its cell. The entries below pass no alignment
    // and fill the cell, which lets them grow with the window.
    add_row(QStringLiteral("Type"), w.proxy_type, Qt::AlignLeft);

    w.proxy_host = make_settings_entry(owner, 34);
    w.proxy_host->setObjectName(QStringLiteral("proxy_host"));
    add_row(QStringLiteral("IP / host"), w.proxy_host);
    // An ordinary text entry without a validator: code that reads the port has to expect an empty
    // text or one that is not a number.
    w.proxy_port = make_settings_entry(owner, 34);
    w.proxy_port->setObjectName(QStringLiteral("proxy_port"));
    add_row(QStringLiteral("Port"), w.proxy_port);
    w.proxy_username = make_settings_entry(owner, 34);
    w.proxy_username->setObjectName(QStringLiteral("proxy_username"));
    add_row(QStringLiteral("Username"), w.proxy_username);
    w.proxy_password = make_settings_entry(owner, 34);
    w.proxy_password->setObjectName(QStringLiteral("proxy_password"));
    // The theme's style masks each character with a bullet.
    w.proxy_password->setEchoMode(QLineEdit::Password);
    // Password mode changes only the display; text() still returns the characters as typed.
    add_row(QStringLiteral("Password"), w.proxy_password);
    card->addLayout(grid);

    card->addSpacing(8);
    auto* button_row = new QHBoxLayout;
    button_row->setSpacing(8);
    w.save_proxy = make_settings_button(QStringLiteral("Save proxy"), owner, 110, 34, true);
    w.test_proxy = make_settings_button(QStringLiteral("Test proxy"), owner, 110, 34, false);
    w.test_proxy->setToolTip(
        QStringLiteral("Opens the TikTok home page through the proxy entered above, saved or not"));
    button_row->addWidget(w.save_proxy);
    button_row->addWidget(w.test_proxy);
    button_row->addStretch(1);
    card->addLayout(button_row);

    card->addSpacing(8);
    // Empty until a message is set, but already in the layout, so later messages appear below the
    // buttons.
    w.status = make_status_line(owner);
    w.status->setObjectName(QStringLiteral("status"));
    card->addWidget(w.status);
}

void build_contact_card(SettingsWidgets& w, QVBoxLayout* column, QWidget* body, const QString& support_email)
{
    QVBoxLayout* card = add_settings_card(
        column, body, QStringLiteral("contact_card"), QStringLiteral("Contact & support"),
        QStringLiteral("Need help, have feedback, or want to reach the developers? Email us anytime \u2014 "
                       "we read every message."));
    QWidget* owner = card->parentWidget();
    // Keeps the card itself, not only its contents, within reach of the caller.
    w.contact_card = owner;
    card->addSpacing(10);
    w.support_address = make_text_label(owner, support_email, 14, true, COLORS["accent"]);
    w.support_address->setObjectName(QStringLiteral("support_address"));
    // Lets the user select and copy the address, for instance when no mail program is set up.
    w.support_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    card->addWidget(w.support_address);
    card->addSpacing(10);
    w.email_support = make_settings_button(QStringLiteral("Email support"), owner, 140, 34, true);
    card->addWidget(w.email_support, 0, Qt::AlignLeft);
}

}  // namespace

// Text and colour change together, so that a new message never appears in the colour of the one
// before it.
void set_status_line(QLabel* line, const QString& text, std::string_view color)
{
    line->setText(text);
    set_text_color(line, color);
}

SettingsWidgets build_settings_cards(QWidget* screen, const QString& support_email)
{
    SettingsWidgets w;
    // Installs the layout on `screen`, which must not have one yet: Qt refuses a second layout on
    // the same widget.
    auto* fill = new QVBoxLayout(screen);
    fill->setContentsMargins(0, 0, 0, 0);
    w.panel = new ScrollablePanel(screen, ScrollOptions().fill_color(qcolor(COLORS["bg"])));
    w.panel->setObjectName(QStringLiteral("panel"));
    fill->addWidget(w.panel);

    // Everything below goes into the panel's body and not into `screen`, so that it scrolls.
    QWidget* body = w.panel->body();
    auto* column = new QVBoxLayout(body);
    // Handed out so that a caller can add further cards below these, through add_settings_card
    // with the same body.
    w.column = column;
    column->setContentsMargins(24, 20, 24, 28);
    // The gap between the header and the first card and between the cards themselves; the card
    // builders add no outer margin.
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->setContentsMargins(0, 0, 0, 0);
    QLabel* title = make_text_label(body, QStringLiteral("Settings"), 22, true, COLORS["text"]);
    title->setObjectName(QStringLiteral("title"));
    header->addWidget(title);
    header->addWidget(make_text_label(
        body, QStringLiteral("Recordings folder, live check interval, network proxy and notifications."), 13, false,
        COLORS["muted"]));
    column->addLayout(header);
    // Header 8 px below, card 8 px above: the column's spacing covers both.

    build_folder_card(w, column, body);
    // The order of these calls is the order of the cards on the page.
    build_interval_card(w, column, body);
    build_proxy_card(w, column, body);
    build_contact_card(w, column, body, support_email);
    // The struct is returned by value, and its pointers stay valid as long as the widgets, which
    // are destroyed with `screen`.
    return w;
}

}  // namespace orvella::gui
