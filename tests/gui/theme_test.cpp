/*
 * Checks the colour table and the widget styling built on it, first as stored look values and then
 * as painted pixels. The button tests follow one path: a style function or set_button_look puts a
 * look on a button, set_button_state swaps it for the disabled look and back, and button_look,
 * sizeHint or a grabbed image shows the outcome. ButtonInRow gives painted tests a backdrop of
 * known colour, so that transparent fills and rounded corners can be read. Expected colours are
 * mostly looked up in COLORS by key, which pins the key a style uses, while a few literals pin the
 * values themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "gui/theme.hpp"
#include "gui_support.hpp"

namespace orvella::gui {
namespace {

// Evaluated while compiling, so COLORS and its operator[] must stay usable in constant
// expressions. A changed value here, or a 34th entry, stops the build before a test can run.
static_assert(COLORS["bg"] == "#f0f2f6");
static_assert(COLORS["accent"] == "#e23d2d");
static_assert(COLORS.size() == 33);

TEST(Colors, HoldThirtyThreeDistinctLowerCaseHexEntries)
{
    const std::regex hex("#[0-9a-f]{6}");
    std::set<std::string_view> keys;
    for (const auto& entry : COLORS.entries()) {
        // regex_match has to cover the whole string, so "#fff", "#F0F2F6" and a value with an
        // alpha pair would each fail.
        EXPECT_TRUE(std::regex_match(std::string(entry.value), hex)) << entry.key;
        keys.insert(entry.key);
    }
    // Counted on the set of keys and not on the table: a key listed twice would leave
    // COLORS.size() at 33 but shrink the set to 32.
    EXPECT_EQ(keys.size(), 33U);
    EXPECT_FALSE(COLORS.find("nope"));
    EXPECT_EQ(COLORS.find("live"), std::optional<std::string_view>("#e23d2d"));
}

TEST(Colors, KeysThatShareAValueStaySeparate)
{
    // Each group holds keys with equal values that are still looked up on their own. Changing
    // input without surface, for example, fails here, so a deliberate split of two colours also
    // needs its key taken out of the group.
    const std::vector<std::vector<std::string_view>> groups = {
        {"surface", "input", "nav"},
        {"surface_alt", "row"},
        {"accent", "live"},
        {"placeholder", "disabled_text"},
        {"input_border", "scrollbar"},
        {"bg", "nav_hover"},
        {"accent_soft", "nav_active"},
        {"accent_hover", "nav_active_text"},
        {"row_hover", "secondary"},
    };
    for (const auto& group : groups) {
        for (auto key : group) {
            // Has to end the test when a key is missing, because the next line dereferences the
            // optional.
            ASSERT_TRUE(COLORS.find(key)) << key;
            EXPECT_EQ(*COLORS.find(key), *COLORS.find(group.front())) << key;
        }
    }
}

TEST(Theme, StaysLightWhateverTheDesktopPaletteWas)
{
    // A dark palette goes in first, so that the light colours read back below can only have come
    // from apply_theme and not from a desktop that happened to be light.
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    apply_theme(*qApp);
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Window), qcolor(COLORS["bg"]));
    EXPECT_EQ(palette.color(QPalette::WindowText), qcolor(COLORS["text"]));
    EXPECT_EQ(palette.color(QPalette::PlaceholderText), qcolor(COLORS["placeholder"]));
    const auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    // The proxy wraps a base style, and it is the base that must be Fusion. Lower-casing keeps the
    // check independent of how the name is capitalised.
    EXPECT_EQ(style->baseStyle()->name().toLower(), QStringLiteral("fusion"));
}

// One row of the look table: a style function and the values it must leave in the look of a new
// button. An empty border_color means the colour is not compared, while border_width is compared
// in every row.
struct StyleCase {
    const char* name;
    std::function<void(QAbstractButton*)> style;
    std::string_view fill;
    std::string_view hover;
    std::string_view text;
    int border_width;
    std::string_view border_color;
};

TEST(ButtonStyles, SetTheirTableColours)
{
    const StyleCase cases[] = {
        {"secondary", style_secondary_button, COLORS["surface"], COLORS["secondary_hover"], COLORS["text"], 1,
         COLORS["border_strong"]},
        {"ghost_danger", style_ghost_danger, "transparent", COLORS["danger_soft"], COLORS["danger"], 1,
         COLORS["danger"]},
        {"primary", style_primary_button, COLORS["accent"], COLORS["accent_hover"], ON_FILL_TEXT, 0, ""},
        {"success", style_success_button, COLORS["success"], COLORS["success_hover"], ON_FILL_TEXT, 0, ""},
        {"danger", style_danger_button, COLORS["danger"], DANGER_HOVER, ON_FILL_TEXT, 0, ""},
    };
    for (const auto& c : cases) {
        QPushButton button(QStringLiteral("x"));
        c.style(&button);
        // Read back from the button, so the test sees what was stored on it. The expected side
        // goes through qhex, "transparent" included, to get the same text form that the look
        // holds.
        const ButtonLook look = button_look(&button);
        EXPECT_EQ(look.fill, qhex(c.fill)) << c.name;
        EXPECT_EQ(look.hover, qhex(c.hover)) << c.name;
        EXPECT_EQ(look.text, qhex(c.text)) << c.name;
        // Not a column of the table, since the five styles share one colour for disabled text.
        EXPECT_EQ(look.disabled_text, qhex(COLORS["disabled_text"])) << c.name;
        EXPECT_EQ(look.border_width, c.border_width) << c.name;
        if (!c.border_color.empty()) {
            EXPECT_EQ(look.border_color, qhex(c.border_color)) << c.name;
        }
    }
}

// The danger style sets fill and text colours but leaves the border alone. That is why the filled
// rows of the table above expect width 0 on a new button: it is the width they found.
TEST(ButtonStyles, FilledStylesKeepTheBorderTheyFound)
{
    QPushButton button;
    // Starts from the look of an unstyled button and changes only the border, so the other fields
    // keep valid defaults. Width 2 differs from the 0 and 1 in the table above, so finding it
    // again proves that it was kept.
    ButtonLook framed = button_look(&button);
    framed.border_color = QStringLiteral("#123456");
    framed.border_width = 2;
    set_button_look(&button, framed);
    style_danger_button(&button);
    EXPECT_EQ(button_look(&button).border_width, 2);
    EXPECT_EQ(button_look(&button).border_color, QStringLiteral("#123456"));
    EXPECT_EQ(button_look(&button).fill, qhex(COLORS["danger"]));
}

TEST(ButtonStyles, PaintTheirFill)
{
    QPushButton button(QStringLiteral("Go"));
    button.resize(100, 32);
    style_success_button(&button);
    // Point (6, 16) is half way down the 32 px height and close to the left side: past the edge
    // and the rounding, but well left of the centred label, so the pixel is plain fill.
    EXPECT_EQ(ui_test::pixel_at(&button, {6, 16}), qcolor(COLORS["success"]));
    // The state change alone must bring the new fill to the screen, here and again on the way back
    // to normal, with no second call to a style function.
    set_button_state(&button, u"disabled");
    EXPECT_EQ(ui_test::pixel_at(&button, {6, 16}), qcolor(COLORS["disabled"]));
    set_button_state(&button, u"normal");
    EXPECT_EQ(ui_test::pixel_at(&button, {6, 16}), qcolor(COLORS["success"]));
}

// Painting must depend on the current look alone. The reference gets its look through the style
// function, the tested buttons get the same value through set_button_look after different
// histories, and the two pictures must match pixel for pixel.
TEST(ButtonStyles, ALookIsDrawnTheSameWhateverTheButtonCarriedBefore)
{
    QPushButton reference(QStringLiteral("Go"));
    reference.resize(100, 32);
    style_success_button(&reference);
    const ButtonLook look = button_look(&reference);
    const QImage expected = reference.grab().toImage();

    const std::pair<const char*, std::function<void(QPushButton&)>> cases[] = {
        {"fresh", [](QPushButton&) {}},
        {"same look already", [&](QPushButton& button) { set_button_look(&button, look); }},
        {"another look with a border", [](QPushButton& button) { style_ghost_danger(&button); }},
        {"drawn once in another look",
         [](QPushButton& button) {
             // The grab forces a full polish and paint in the primary look, so anything kept from
             // that drawing is in place before the look under test arrives.
             style_primary_button(&button);
             (void)button.grab();
         }},
    };
    for (const auto& [name, before] : cases) {
        QPushButton button(QStringLiteral("Go"));
        button.resize(100, 32);
        before(button);
        set_button_look(&button, look);
        EXPECT_EQ(button_look(&button), look) << name;
        // The look must not travel in a style sheet of the button, as Qt would then draw the
        // button through its style sheet style.
        EXPECT_TRUE(button.styleSheet().isEmpty()) << name;
        EXPECT_EQ(button.grab().toImage(), expected) << name;
    }
}

// A button in a row of known colour, so that a transparent fill shows it.
struct ButtonInRow {
    // Must stay declared before button, whose initialiser takes &row as parent. The row owns the
    // button and deletes it, so there is no delete here.
    QWidget row;
    QPushButton* button = new QPushButton(QStringLiteral("HH"), &row);

    ButtonInRow()
    {
        row.resize(120, 52);
        // Makes the row paint the Window colour of its palette, set just below, behind the button.
        // The pixel checks compare against that colour.
        row.setAutoFillBackground(true);
        QPalette palette = row.palette();
        palette.setColor(QPalette::Window, qcolor(COLORS["row"]));
        row.setPalette(palette);
        // Leaves 10 px of row on each side: 10 + 100 + 10 = 120 across and 10 + 32 + 10 = 52 down.
        button->setGeometry(10, 10, 100, 32);
    }

    // Colour at a point of the button.
    QColor at(QPoint point) { return row.grab().toImage().pixelColor(point + button->pos()); }

    // The label pixel that stands out most from the fill: the label's colour,
    // give or take anti-aliasing.
    QColor label_ink()
    {
        const QImage image = row.grab().toImage();
        // at() adds the button's position, so this reads pixel (16, 26) of the row, a spot of fill
        // beside the label.
        const QColor fill = at({6, 16});
        // In row coordinates this is x 40 to 79 and y 18 to 33. The trimmed margins keep border
        // and corners out, which could otherwise differ from the fill more than the label does.
        const QRect label = button->geometry().adjusted(30, 8, -30, -8);
        // Starting from the fill gives a distance of 0, so if no label is painted the fill itself
        // comes back.
        QColor ink = fill;
        // QRect's bottom() and right() are the last pixels inside the rectangle, hence <= in both
        // loops.
        for (int y = label.top(); y <= label.bottom(); ++y) {
            for (int x = label.left(); x <= label.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (distance(pixel, fill) > distance(ink, fill)) {
                    ink = pixel;
                }
            }
        }
        return ink;
    }

    // Largest difference in a single channel, from 0 to 255, with alpha left out. For #e23d2d
    // against #f0f2f6 the channels differ by 14, 181 and 201, so the result is 201.
    static int distance(const QColor& a, const QColor& b)
    {
        return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    }
};

// One painted case. The state function runs after the style function, so it acts on a button that
// already has its look.
struct DrawnCase {
    const char* name;
    void (*style)(QAbstractButton*);
    std::function<void(QPushButton&)> state;
    QColor fill;
    QColor edge;  // middle of the top edge
    QColor label;
};

TEST(ButtonStyles, AreDrawnInTheirStateColours)
{
    const auto none = [](QPushButton&) {};
    // Sets the attribute behind QWidget::underMouse(), so the button counts as hovered without a
    // real cursor over it.
    const auto hover = [](QPushButton& button) { button.setAttribute(Qt::WA_UnderMouse, true); };
    const auto press = [](QPushButton& button) { button.setDown(true); };
    // Goes through the theme, which swaps in the disabled look. The grey case below calls
    // setEnabled directly instead: the look stays, so the fill is still the success colour and
    // only the label takes its disabled colour.
    const auto disable = [](QPushButton& button) { set_button_state(&button, u"disabled"); };
    const auto grey = [](QPushButton& button) { button.setEnabled(false); };
    const QColor white = qcolor(ON_FILL_TEXT);
    const QColor row = qcolor(COLORS["row"]);
    const DrawnCase cases[] = {
        {"primary", style_primary_button, none, qcolor(COLORS["accent"]), qcolor(COLORS["accent"]), white},
        {"primary hovered", style_primary_button, hover, qcolor(COLORS["accent_hover"]), qcolor(COLORS["accent_hover"]),
         white},
        {"primary pressed", style_primary_button, press, qcolor(COLORS["accent_hover"]), qcolor(COLORS["accent_hover"]),
         white},
        {"danger hovered", style_danger_button, hover, qcolor(DANGER_HOVER), qcolor(DANGER_HOVER), white},
        {"secondary", style_secondary_button, none, qcolor(COLORS["surface"]), qcolor(COLORS["border_strong"]),
         qcolor(COLORS["text"])},
        {"ghost danger", style_ghost_danger, none, row, qcolor(COLORS["danger"]), qcolor(COLORS["danger"])},
        {"ghost danger hovered", style_ghost_danger, hover, qcolor(COLORS["danger_soft"]), qcolor(COLORS["danger"]),
         qcolor(COLORS["danger"])},
        {"disabled success", style_success_button, disable, qcolor(COLORS["disabled"]),
         qcolor(COLORS["disabled_border"]), qcolor(COLORS["disabled_text"])},
        {"disabled success hovered", style_success_button,
         [&](QPushButton& button) {
             // Both states together: hovering must not bring back a hover fill on a disabled
             // button.
             disable(button);
             hover(button);
         },
         qcolor(COLORS["disabled"]), qcolor(COLORS["disabled_border"]), qcolor(COLORS["disabled_text"])},
        {"success greyed by others", style_success_button, grey, qcolor(COLORS["success"]), qcolor(COLORS["success"]),
         qcolor(COLORS["disabled_text"])},
    };
    for (const auto& c : cases) {
        // A new row and button for each case, so that a pressed, hovered or disabled state cannot
        // carry over into the next one.
        ButtonInRow fixture;
        c.style(fixture.button);
        c.state(*fixture.button);
        EXPECT_EQ(fixture.at({6, 16}), c.fill) << c.name;
        // The first pixel line at mid width. It shows the border colour where there is a border,
        // and the fill where the width is 0.
        EXPECT_EQ(fixture.at({50, 0}), c.edge) << c.name;
        // Thin, anti-aliased strokes may never reach the pure label colour, so each channel may be
        // off by up to 48.
        EXPECT_LE(ButtonInRow::distance(fixture.label_ink(), c.label), 48)
            << c.name << " " << fixture.label_ink().name().toStdString();
        // Rounded corners leave the row showing.
        EXPECT_EQ(fixture.at({0, 0}), row) << c.name;
    }
}

TEST(ButtonStyles, SizeHintIsTheLabelWithPaddingAndBorder)
{
    const QString text = QStringLiteral("Download Update");
    // The two numbers are what the hint adds to the label's width and height. With padding 0 only
    // 2 remain, the 1 px border on both sides, so 13 a side is that pixel plus 12 of padding. The
    // height gets the border alone.
    const std::tuple<const char*, std::function<void(QPushButton&)>, int, int> cases[] = {
        {"secondary", [](QPushButton& b) { style_secondary_button(&b); }, 2 * 13, 2},
        {"ghost danger", [](QPushButton& b) { style_ghost_danger(&b); }, 2 * 13, 2},
        {"disabled secondary",
         [](QPushButton& b) {
             style_secondary_button(&b);
             (void)b.sizeHint();
             // The hint was asked for just before, so a size kept from the earlier look would
             // show. The expected size is the same as for the enabled button, as both looks have a
             // border of 1.
             set_button_state(&b, u"disabled");
         },
         2 * 13, 2},
        {"ghost danger without padding",
         [](QPushButton& b) {
             style_ghost_danger(&b);
             (void)b.sizeHint();
             // Here the hint has to shrink after it was already computed, from 26 extra pixels
             // across to 2.
             set_button_padding(&b, 0);
         },
         2, 2},
    };
    for (const auto& [name, style, extra_width, extra_height] : cases) {
        QPushButton button(text);
        button.setFont(ui_font(13));
        style(button);
        // Measured with the button's own metrics, so the sums hold for whatever font ui_font(13)
        // yields on the machine.
        const QSize label = button.fontMetrics().size(Qt::TextShowMnemonic, text);
        EXPECT_EQ(button.sizeHint(), label + QSize(extra_width, extra_height)) << name;
    }
}

// Builds the look expected after disabling. The argument is a copy, so the caller's look stays as
// it was, and fields not named here carry over from the enabled look.
ButtonLook disabled_look_over(ButtonLook look)
{
    // Hover equals fill, so pointing at a disabled button changes nothing.
    look.fill = look.hover = qhex(COLORS["disabled"]);
    look.text = look.disabled_text = qhex(COLORS["disabled_text"]);
    look.border_color = qhex(COLORS["disabled_border"]);
    // Set even where the enabled look has no border: a success button goes from 0 to 1 and back to
    // 0 when enabled.
    look.border_width = 1;
    return look;
}

TEST(ButtonState, StateTextIsComparedAfterLowerCasing)
{
    // Only a text that lower-cases to exactly "disabled" disables. The rest enables, including the
    // empty text and "disabled " with its trailing blank, so the text is not trimmed.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"disabled", false}, {u"DISABLED", false}, {u"DiSaBlEd", false}, {u"normal", true},
        {u"", true},          {u"enabled", true},   {u"disabled ", true}, {u"NORMAL", true},
    };
    for (const auto& [state, enabled] : cases) {
        QPushButton button;
        style_primary_button(&button);
        set_button_state(&button, QStringView(state));
        EXPECT_EQ(button.isEnabled(), enabled) << QString::fromUtf16(state).toStdString();
    }
}

TEST(ButtonState, DisablingTwiceThenEnablingRestoresTheFirstLook)
{
    QPushButton button;
    style_success_button(&button);
    const ButtonLook before = button_look(&button);

    set_button_state(&button, u"disabled");
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button_look(&button), disabled_look_over(before));
    set_button_state(&button, u"disabled");
    // The second call finds the button already in its disabled look. Remembering that one would
    // make the grey look come back on enabling.
    EXPECT_EQ(remembered_enabled_look(&button), before);

    set_button_state(&button, u"normal");
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button_look(&button), before);
}

TEST(ButtonState, EnablingANeverDisabledButtonOnlyChangesItsState)
{
    QPushButton button;
    style_danger_button(&button);
    // Bypasses set_button_state, so no look is remembered. Enabling must then leave the look alone
    // instead of restoring one that was never stored.
    button.setEnabled(false);
    const ButtonLook before = button_look(&button);
    set_button_state(&button, u"normal");
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button_look(&button), before);
    EXPECT_FALSE(remembered_enabled_look(&button));
}

TEST(ButtonState, SecondaryButtonTakesTheDisabledBorderAndGetsItsOwnBack)
{
    QPushButton button;
    style_secondary_button(&button);
    set_button_state(&button, u"disabled");
    // Width 1 before, during and after, so for this style the colour alone tells the two states
    // apart.
    EXPECT_EQ(button_look(&button).border_width, 1);
    EXPECT_EQ(button_look(&button).border_color, qhex(COLORS["disabled_border"]));
    set_button_state(&button, u"normal");
    EXPECT_EQ(button_look(&button).border_width, 1);
    EXPECT_EQ(button_look(&button).border_color, qhex(COLORS["border_strong"]));
}

// Drawn in a row: an enabled button's label stands out from its fill more
// than a disabled one's, and its edge shows against the row. A disabled
// button must never look the more clickable of the two.
TEST(ButtonState, ADisabledButtonNeverLooksMoreClickableThanAnEnabledOne)
{
    // Difference in lightness, not per channel as in distance(), since the question is how
    // strongly a label stands out.
    const auto contrast = [](const QColor& a, const QColor& b) { return std::abs(a.lightness() - b.lightness()); };
    // The four styles with a fill of their own. Ghost danger is transparent and so has only the
    // row behind its label.
    for (auto* style : {style_secondary_button, style_primary_button, style_success_button, style_danger_button}) {
        ButtonInRow enabled;
        style(enabled.button);
        ButtonInRow disabled;
        style(disabled.button);
        set_button_state(disabled.button, u"disabled");
        // The margin of 40 asks for a plainly visible gap, not one that anti-aliasing could
        // produce.
        EXPECT_GT(contrast(enabled.label_ink(), enabled.at({6, 16})),
                  contrast(disabled.label_ink(), disabled.at({6, 16})) + 40);
        EXPECT_NE(enabled.at({50, 0}), qcolor(COLORS["row"])) << "the edge shows";
    }
}

TEST(ButtonState, RememberedLookIsNeverRefreshed)
{
    QPushButton button;
    style_primary_button(&button);
    const ButtonLook first = button_look(&button);
    set_button_state(&button, u"disabled");
    set_button_state(&button, u"normal");
    // Someone recolours the enabled button; the next cycle brings the first look back.
    style_success_button(&button);
    // A look is already remembered from the first cycle, so this call keeps primary and does not
    // store success. The enable that follows then brings primary back.
    set_button_state(&button, u"disabled");
    set_button_state(&button, u"normal");
    EXPECT_EQ(button_look(&button), first);
}

TEST(ButtonState, NullButtonIsIgnored)
{
    set_button_state(nullptr, u"disabled");
    style_primary_button(nullptr);
    // Reading from no button gives the default look, so callers get a usable value without a null
    // check of their own.
    EXPECT_EQ(button_look(nullptr), default_button_look());
}

TEST(EntryStyle, KeepsItsPlaceholderColourAfterPolishing)
{
    QLineEdit entry;
    entry.setPlaceholderText(QStringLiteral("Username"));
    style_entry(&entry);
    // Runs the polish step that would otherwise wait until the widget is shown. The style may
    // touch the palette there, so the colours are read after it.
    entry.ensurePolished();
    EXPECT_EQ(entry.palette().color(QPalette::PlaceholderText), qcolor(COLORS["placeholder"]));
    EXPECT_EQ(entry.palette().color(QPalette::Text), qcolor(COLORS["text"]));
    entry.resize(200, 32);
    EXPECT_EQ(ui_test::pixel_at(&entry, {100, 3}), qcolor(COLORS["input"]));
}

TEST(CheckBoxStyle, TickedBoxIsAccentWithLabelInText)
{
    QCheckBox box(QStringLiteral("Select page"));
    style_checkbox(&box);
    box.setChecked(true);
    // The box is never shown or laid out, so it needs a real size before its parts can be located
    // and grabbed.
    box.resize(box.sizeHint());
    const CheckBoxLook look = checkbox_look(&box);
    EXPECT_EQ(look.fill, qhex(COLORS["accent"]));
    EXPECT_EQ(look.border, qhex(COLORS["border_strong"]));
    // The colour group is named, so the answer does not depend on whether the box is active at the
    // moment.
    EXPECT_EQ(box.palette().color(QPalette::Active, QPalette::WindowText), qcolor(COLORS["text"]));
    EXPECT_EQ(box.palette().color(QPalette::Disabled, QPalette::WindowText), qcolor(COLORS["disabled_text"]));
    // The box's corner region is filled with the accent colour when ticked.
    QStyleOptionButton option;
    option.initFrom(&box);
    // The style is asked where the indicator lies, so the pixel check follows changes in its
    // placement.
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    EXPECT_EQ(ui_test::pixel_at(&box, indicator.topLeft() + QPoint(4, 4)), qcolor(COLORS["accent"]));

    // A caller may recolour the label afterwards.
    CheckBoxLook muted = look;
    muted.text = qhex(COLORS["muted"]);
    set_checkbox_look(&box, muted);
    EXPECT_EQ(box.palette().color(QPalette::Active, QPalette::WindowText), qcolor(COLORS["muted"]));
}

TEST(OptionMenuStyle, ListsAndFillsInTheTableColours)
{
    QComboBox menu;
    menu.addItems({QStringLiteral("60 seconds"), QStringLiteral("2 minutes")});
    style_option_menu(&menu);
    menu.resize(160, 32);
    EXPECT_EQ(ui_test::pixel_at(&menu, {20, 3}), qcolor(COLORS["input"]));
    // x = 150 is 10 px from the right end, in the arrow part, which has a different fill from the
    // text field sampled at x = 20.
    EXPECT_EQ(ui_test::pixel_at(&menu, {150, 4}), qcolor(COLORS["secondary"]));
    EXPECT_EQ(menu.palette().color(QPalette::Text), qcolor(COLORS["text"]));
    // Base and Highlight are the roles for the drop-down list: its background and its current row.
    EXPECT_EQ(menu.palette().color(QPalette::Base), qcolor(COLORS["surface"]));
    EXPECT_EQ(menu.palette().color(QPalette::Highlight), qcolor(COLORS["row_hover"]));
}

TEST(OptionMenuStyle, ShowsWhenItHasTheKeyboardFocus)
{
    QWidget window;
    auto* menu = new QComboBox(&window);
    menu->addItems({QStringLiteral("60 seconds"), QStringLiteral("2 minutes")});
    style_option_menu(menu);
    menu->setGeometry(10, 10, 160, 32);
    // A second widget that can take the focus, needed so the menu can first be drawn without it
    // and Tab has somewhere to start.
    auto* other = new QComboBox(&window);
    other->setGeometry(10, 60, 160, 32);
    window.show();
    window.activateWindow();
    // hasFocus() is true only inside the active window, so without this wait the focus checks
    // below could not succeed.
    ASSERT_TRUE(ui_test::wait_until([&window] { return window.isActiveWindow(); }));

    other->setFocus();
    ASSERT_TRUE(ui_test::wait_until([other] { return other->hasFocus(); }));
    const QImage without = menu->grab().toImage();
    // A real Tab: the focus frame is for focus moved by keys.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    // sendEvent delivers at once and takes no ownership, so the event may live on the stack. The
    // focus moves on from the last widget in the chain and wraps round to the menu.
    QApplication::sendEvent(other, &tab);
    ASSERT_TRUE(ui_test::wait_until([menu] { return menu->hasFocus(); }));
    EXPECT_NE(menu->grab().toImage(), without);
}

}  // namespace
}  // namespace orvella::gui
