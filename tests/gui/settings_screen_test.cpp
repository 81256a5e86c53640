#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <QSpinBox>

#include <unistd.h>

#include "core/base/config.hpp"
#include "gui/widgets/scrollable_panel.hpp"
#include "gui_support.hpp"
#include "settings_fixture.hpp"

namespace orvella::gui {
namespace {

using settings_test::qtext;
using settings_test::SettingsEnv;

std::filesystem::path default_folder()
{
    return config::get_default_recordings_dir().value();
}

// Puts the file in place and reloads the screen, as a tab switch does.
void store_file(SettingsEnv& env, const Json& settings)
{
    test::write_file(env.settings_path(), settings.dump(2));
    env.screen->on_show();
}

// Runs the rest of the test in another working folder.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd()
    {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path old_;
};

TEST(SettingsScreen, EveryMessageGoesToItsLineInItsColour)
{
    enum class Line { Shared, Interval };
    struct Case {
        const char* name;
        std::function<void(SettingsEnv&)> act;
        Line line;
        std::function<QString(SettingsEnv&)> text;
        std::string_view color;
        bool prefix_only = false;
    };
    const Case cases[] = {
        {"folder entry empty", [](SettingsEnv& e) { e.save_folder(QStringLiteral("   ")); }, Line::Shared,
         [](SettingsEnv&) { return QStringLiteral("Choose a folder or use the default."); }, COLORS["danger"]},
        {"folder saved", [](SettingsEnv& e) { e.save_folder(qtext(e.home.path() / "Captures")); }, Line::Shared,
         [](SettingsEnv& e) { return QStringLiteral("Saved folder: ") + qtext(e.home.path() / "Captures"); },
         COLORS["success"]},
        {"folder refused",
         [](SettingsEnv& e) {
             test::write_file(e.home.path() / "a-file", "x");
             e.save_folder(qtext(e.home.path() / "a-file" / "inside"));
         },
         Line::Shared,
         [](SettingsEnv& e) {
             return QStringLiteral("Could not use that folder: Cannot create folder ") +
                    qtext(e.home.path() / "a-file" / "inside") + QStringLiteral(": ");
         },
         COLORS["danger"], true},
        {"default folder", [](SettingsEnv& e) { e.w().use_default->click(); }, Line::Shared,
         [](SettingsEnv&) { return QStringLiteral("Using default folder: ") + qtext(default_folder()); },
         COLORS["success"]},
        {"interval chosen", [](SettingsEnv& e) { e.choose_interval(QStringLiteral("2 minutes")); }, Line::Interval,
         [](SettingsEnv&) { return QStringLiteral("Saved. Live checks every 2 minutes."); }, COLORS["success"]},
        {"proxy without port",
         [](SettingsEnv& e) { e.save_proxy(true, QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString()); },
         Line::Shared, [](SettingsEnv&) { return QStringLiteral("Host and port are required when proxy is enabled."); },
         COLORS["danger"]},
        {"proxy port with a letter",
         [](SettingsEnv& e) {
             e.save_proxy(true, QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("80a"));
         },
         Line::Shared, [](SettingsEnv&) { return QStringLiteral("Port must be a number."); }, COLORS["danger"]},
        {"proxy saved",
         [](SettingsEnv& e) {
             e.save_proxy(true, QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("8080"));
         },
         Line::Shared, [](SettingsEnv&) { return QStringLiteral("Proxy saved: http://127.0.0.1:8080"); },
         COLORS["success"]},
        {"proxy off",
         [](SettingsEnv& e) {
             e.save_proxy(false, QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("8080"));
         },
         Line::Shared, [](SettingsEnv&) { return QStringLiteral("Proxy disabled."); }, COLORS["success"]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsEnv env;
        c.act(env);
        const bool shared = c.line == Line::Shared;
        const QString shown = shared ? env.status() : env.interval_status();
        const QString expected = c.text(env);
        if (c.prefix_only) {
            EXPECT_TRUE(shown.startsWith(expected)) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, expected);
        }
        EXPECT_EQ(shared ? env.status_color() : env.interval_status_color(), qcolor(c.color));
        // The other line is left alone.
        EXPECT_TRUE((shared ? env.interval_status() : env.status()).isEmpty());
        EXPECT_EQ(env.w().status->font().pixelSize(), 12);
    }
}

TEST(SettingsScreen, BuildsTheFourCardsWithTheirControls)
{
    SettingsEnv env;
    const SettingsWidgets& w = env.w();
    for (const char* card : {"folder_card", "interval_card", "proxy_card", "contact_card"}) {
        EXPECT_NE(w.panel->body()->findChild<QWidget*>(QString::fromLatin1(card)), nullptr) << card;
    }
    const std::pair<QPushButton*, QSize> buttons[] = {
        {w.browse, {100, 36}},     {w.save_folder, {110, 34}}, {w.use_default, {110, 34}},
        {w.save_proxy, {110, 34}}, {w.test_proxy, {110, 34}},  {w.email_support, {140, 34}},
    };
    for (const auto& [button, size] : buttons) {
        EXPECT_EQ(button->size(), size) << button->text().toStdString();
    }
    EXPECT_EQ(w.browse->text(), QStringLiteral("Browse\u2026"));
    EXPECT_EQ(w.interval_menu->size(), QSize(180, 34));
    EXPECT_EQ(w.proxy_type->size(), QSize(160, 34));

    QStringList labels;
    for (int i = 0; i < w.interval_menu->count(); ++i) {
        labels << w.interval_menu->itemText(i);
    }
    EXPECT_EQ(labels,
              (QStringList{QStringLiteral("5 seconds"), QStringLiteral("10 seconds"), QStringLiteral("15 seconds"),
                           QStringLiteral("30 seconds"), QStringLiteral("60 seconds"), QStringLiteral("2 minutes"),
                           QStringLiteral("3 minutes"), QStringLiteral("5 minutes"), QStringLiteral("10 minutes")}));
    QStringList schemes;
    for (int i = 0; i < w.proxy_type->count(); ++i) {
        schemes << w.proxy_type->itemText(i);
    }
    EXPECT_EQ(schemes, (QStringList{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("socks"),
                                    QStringLiteral("socks4"), QStringLiteral("socks5"), QStringLiteral("socks5h")}));

    EXPECT_TRUE(w.interval_warning->text().startsWith(QStringLiteral("Warning: a very low interval")));
    EXPECT_EQ(w.interval_warning->palette().color(QPalette::Active, QPalette::WindowText), qcolor(COLORS["warning"]));
    EXPECT_TRUE(w.interval_warning->wordWrap());
    EXPECT_EQ(w.interval_warning->maximumWidth(), 640);
    // Wrapped at its own width and given the height that needs: no line cut off.
    env.screen->resize(1100, 700);  // wide enough for the warning on one line
    env.screen->show();
    w.panel->force_paint();
    EXPECT_EQ(w.interval_warning->width(), 640);
    EXPECT_GE(w.interval_warning->height(), w.interval_warning->heightForWidth(640));

    // Typed password characters show as bullets.
    w.proxy_password->setText(QStringLiteral("abc"));
    EXPECT_EQ(w.proxy_password->displayText(), QStringLiteral("\u2022\u2022\u2022"));
    EXPECT_EQ(w.support_address->text(), QString::fromStdString(config::support_email()));
}

// The shared status line is at the foot of the Proxy card: a folder message
// scrolls it into view instead of landing below the fold.
TEST(SettingsScreen, AMessageBelowTheFoldIsScrolledIntoView)
{
    SettingsEnv env;
    env.screen->resize(1100, 600);
    env.screen->show();
    ui_test::pump(50);
    const auto in_view = [&env] {
        const int top = env.w().status->mapTo(env.w().panel->canvas(), QPoint(0, 0)).y();
        return top >= 0 && top + env.w().status->height() <= env.w().panel->canvas()->height();
    };
    ASSERT_EQ(env.w().panel->view_offset(), 0);
    ASSERT_FALSE(in_view()) << "the window is tall enough to show the line: the test shows nothing";

    env.save_folder(QStringLiteral("~/Captures"));
    ui_test::pump(50);
    EXPECT_TRUE(in_view()) << "offset " << env.w().panel->view_offset() << ", line at "
                           << env.w().status->mapTo(env.w().panel->canvas(), QPoint(0, 0)).y() << " of "
                           << env.w().panel->canvas()->height() << ", region " << env.w().panel->scroll_region_height();
    EXPECT_GT(env.w().panel->view_offset(), 0);
}

TEST(SettingsScreen, FolderUnderHomeIsExpandedCreatedAndStoredAbsolute)
{
    const std::pair<QString, std::filesystem::path> cases[] = {
        {QStringLiteral("  ~/Videos/Orvella  "), std::filesystem::path("Videos") / "Orvella"},
        {QStringLiteral("~//Clips"), std::filesystem::path("Clips")},  // never the root's /Clips
    };
    for (const auto& [typed, under_home] : cases) {
        SCOPED_TRACE(typed.toStdString());
        SettingsEnv env;
        env.save_folder(typed);
        const auto expected = env.home.path() / under_home;
        EXPECT_TRUE(std::filesystem::is_directory(expected));
        EXPECT_EQ(env.status(), QStringLiteral("Saved folder: ") + qtext(expected));
        const auto stored = std::filesystem::canonical(expected);
        EXPECT_EQ(env.file()["recordings_dir"], stored.string());
        EXPECT_EQ(env.w().folder_entry->text(), qtext(stored));
        EXPECT_EQ(env.monitor->overrides_cleared, 1);
    }
}

TEST(SettingsScreen, RelativeFolderIsStoredAbsoluteButShownAsTyped)
{
    SettingsEnv env;
    const auto work = env.home.path() / "work";
    std::filesystem::create_directories(work);
    const ScopedCwd cwd(work);
    env.save_folder(QStringLiteral("takes/today"));
    EXPECT_EQ(env.status(), QStringLiteral("Saved folder: takes/today"));
    const auto stored = std::filesystem::canonical(work / "takes" / "today");
    EXPECT_EQ(env.file()["recordings_dir"], stored.string());
    EXPECT_EQ(env.w().folder_entry->text(), qtext(stored));
}

TEST(SettingsScreen, FolderThatCannotBeCreatedChangesNothing)
{
    SettingsEnv env;
    test::write_file(env.home.path() / "a-file", "x");
    const QString typed = qtext(env.home.path() / "a-file" / "inside");
    env.save_folder(typed);
    EXPECT_TRUE(env.status().startsWith(QStringLiteral("Could not use that folder: "))) << env.status().toStdString();
    EXPECT_TRUE(env.file()["recordings_dir"].is_null());
    EXPECT_EQ(env.monitor->overrides_cleared, 0);
    EXPECT_EQ(env.w().folder_entry->text(), typed);
}

TEST(SettingsScreen, UseDefaultAfterACustomFolderStoresNull)
{
    SettingsEnv env;
    env.save_folder(qtext(env.home.path() / "Custom"));
    ASSERT_TRUE(env.file()["recordings_dir"].is_string());
    env.w().use_default->click();
    EXPECT_TRUE(env.file()["recordings_dir"].is_null());
    EXPECT_EQ(env.w().folder_entry->text(), qtext(default_folder()));
    EXPECT_EQ(env.status(), QStringLiteral("Using default folder: ") + qtext(default_folder()));
    EXPECT_EQ(env.monitor->overrides_cleared, 2);
}

TEST(SettingsScreen, BrowseStartsInTheRightFolderAndNeverSaves)
{
    struct Case {
        const char* name;
        std::function<QString(SettingsEnv&)> typed;
        std::function<std::filesystem::path(SettingsEnv&)> start;
    };
    const Case cases[] = {
        {"empty entry: the default folder", [](SettingsEnv&) { return QString(); },
         [](SettingsEnv&) { return default_folder(); }},
        {"an existing folder, trimmed",
         [](SettingsEnv& e) {
             std::filesystem::create_directories(e.home.path() / "Shows");
             return QStringLiteral("  ") + qtext(e.home.path() / "Shows") + QStringLiteral(" ");
         },
         [](SettingsEnv& e) { return e.home.path() / "Shows"; }},
        {"a missing folder: home", [](SettingsEnv& e) { return qtext(e.home.path() / "not" / "there"); },
         [](SettingsEnv& e) { return e.home.path(); }},
        {"a tilde path",
         [](SettingsEnv& e) {
             std::filesystem::create_directories(e.home.path() / "Clips");
             return QStringLiteral("~/Clips");
         },
         [](SettingsEnv& e) { return e.home.path() / "Clips"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsEnv env;
        const std::string before = env.file_text();
        env.w().folder_entry->setText(c.typed(env));
        env.chooser_answer = QString();  // cancelled
        const QString typed = env.w().folder_entry->text();
        env.w().browse->click();
        EXPECT_EQ(env.chooser_calls, 1);
        EXPECT_EQ(env.chooser_title, QStringLiteral("Choose recordings folder"));
        EXPECT_EQ(env.chooser_start, qtext(c.start(env)));
        EXPECT_EQ(env.w().folder_entry->text(), typed);

        env.chooser_answer = qtext(env.home.path() / "Picked");
        env.w().browse->click();
        EXPECT_EQ(env.w().folder_entry->text(), env.chooser_answer);
        EXPECT_EQ(env.file_text(), before);
        EXPECT_TRUE(env.status().isEmpty());
        EXPECT_FALSE(std::filesystem::exists(env.home.path() / "Picked"));
    }
}

TEST(SettingsScreen, StoredFolderThatCannotBeMadeStillLoadsTheRest)
{
    SettingsEnv env;
    test::write_file(env.home.path() / "gone", "a file where the drive was");
    const auto stored = env.home.path() / "gone" / "Recordings";
    store_file(env,
               Json{{"recordings_dir", stored.string()}, {"poll_interval_seconds", 30}, {"proxy_host", "10.9.8.7"}});
    EXPECT_EQ(env.w().folder_entry->text(), qtext(stored));
    EXPECT_EQ(env.w().interval_menu->currentText(), QStringLiteral("30 seconds"));
    EXPECT_EQ(env.w().proxy_host->text(), QStringLiteral("10.9.8.7"));

    // Still usable: another folder can be chosen.
    env.save_folder(qtext(env.home.path() / "Elsewhere"));
    EXPECT_EQ(env.status(), QStringLiteral("Saved folder: ") + qtext(env.home.path() / "Elsewhere"));
}

TEST(SettingsScreen, IntervalMenuShowsTheStoredValueOrSixtySeconds)
{
    struct Case {
        Json stored;
        const char* label;
    };
    const Case cases[] = {
        {45, "60 seconds"}, {120, "2 minutes"}, {"300", "5 minutes"}, {5, "5 seconds"}, {Json::array(), "60 seconds"},
    };
    SettingsEnv env;
    for (const auto& c : cases) {
        store_file(env, Json{{"poll_interval_seconds", c.stored}});
        EXPECT_EQ(env.w().interval_menu->currentText(), QString::fromLatin1(c.label)) << c.stored.dump();
    }
    // Loading neither saves nor tells anyone.
    EXPECT_EQ(env.file()["poll_interval_seconds"], Json::array());
    EXPECT_TRUE(env.monitor->intervals.empty());
    EXPECT_TRUE(env.interval_status().isEmpty());
}

TEST(SettingsScreen, ChoosingAnIntervalStoresItAndTellsTheMonitor)
{
    SettingsEnv env;
    env.choose_interval(QStringLiteral("2 minutes"));
    EXPECT_EQ(env.file()["poll_interval_seconds"], 120);
    EXPECT_EQ(env.monitor->intervals, std::vector<int>{120});
    // Picking the label already shown saves again.
    env.w().interval_status->clear();
    env.choose_interval(QStringLiteral("2 minutes"));
    EXPECT_EQ(env.monitor->intervals, (std::vector<int>{120, 120}));
    EXPECT_EQ(env.interval_status(), QStringLiteral("Saved. Live checks every 2 minutes."));

    env.choose_interval(QStringLiteral("5 seconds"));
    EXPECT_EQ(env.file()["poll_interval_seconds"], 5);
    EXPECT_EQ(env.interval_status(), QStringLiteral("Saved. Live checks every 5 seconds."));
}

TEST(SettingsScreen, TheRequestCeilingIsStoredWithinItsRangeAndTellsTheMonitor)
{
    SettingsEnv env;
    QSpinBox* box = env.w().request_ceiling;
    EXPECT_EQ(box->value(), 5);
    EXPECT_FALSE(env.w().request_ceiling_note->text().isEmpty());

    const std::vector<std::pair<int, int>> typed{{12, 12}, {500, 50}, {0, 1}};
    std::vector<int> told;
    for (const auto& [value, stored] : typed) {
        box->setValue(value);
        Q_EMIT box->editingFinished();
        EXPECT_EQ(env.file()["max_requests_per_second"], stored) << value;
        EXPECT_EQ(box->value(), stored);
        told.push_back(stored);
    }
    EXPECT_EQ(env.monitor->ceilings, told);
    EXPECT_EQ(env.interval_status(), QStringLiteral("Saved. Requests to TikTok: at most 1 a second."));

    // The same value again is no change.
    Q_EMIT box->editingFinished();
    EXPECT_EQ(env.monitor->ceilings.size(), told.size());
}

TEST(SettingsScreen, SettingsThatCannotBeWrittenAreReportedAndNotPassedOn)
{
    SettingsEnv env;
    std::filesystem::remove(env.settings_path());
    std::filesystem::create_directories(env.settings_path() / "blocked");
    env.choose_interval(QStringLiteral("3 minutes"));
    EXPECT_TRUE(env.interval_status().startsWith(QStringLiteral("Could not save settings: ")));
    EXPECT_EQ(env.interval_status_color(), qcolor(COLORS["danger"]));
    EXPECT_TRUE(env.monitor->intervals.empty());
    EXPECT_EQ(env.w().interval_menu->currentText(), QStringLiteral("3 minutes"));

    env.save_proxy(true, QStringLiteral("socks5"), QStringLiteral("127.0.0.1"), QStringLiteral("1080"));
    EXPECT_TRUE(env.status().startsWith(QStringLiteral("Could not save settings: ")));
    env.w().use_default->click();
    EXPECT_TRUE(env.status().startsWith(QStringLiteral("Could not save settings: ")));
    EXPECT_EQ(env.monitor->overrides_cleared, 0);
}

TEST(SettingsScreen, ShowingTheTabReplacesUnsavedInputAndKeepsMessages)
{
    SettingsEnv env;
    env.save_proxy(true, QStringLiteral("socks5"), QStringLiteral("127.0.0.1"), QStringLiteral("1080"),
                   QStringLiteral("alice"), QStringLiteral("secret"));
    env.choose_interval(QStringLiteral("30 seconds"));
    const QString status = env.status();
    const QString interval_status = env.interval_status();

    env.type_proxy(false, QStringLiteral("https"), QStringLiteral("typed.example"), QStringLiteral("9"),
                   QStringLiteral("mallory"), QStringLiteral("unsaved"));
    env.w().folder_entry->setText(QStringLiteral("/typed/but/not/saved"));
    env.w().interval_menu->setCurrentText(QStringLiteral("10 minutes"));
    env.screen->on_show();

    const SettingsWidgets& w = env.w();
    EXPECT_TRUE(w.proxy_enabled->isChecked());
    EXPECT_EQ(w.proxy_type->currentText(), QStringLiteral("socks5"));
    EXPECT_EQ(w.proxy_host->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(w.proxy_port->text(), QStringLiteral("1080"));
    EXPECT_EQ(w.proxy_username->text(), QStringLiteral("alice"));
    EXPECT_EQ(w.proxy_password->text(), QStringLiteral("secret"));
    EXPECT_EQ(w.folder_entry->text(), qtext(default_folder()));
    EXPECT_EQ(w.interval_menu->currentText(), QStringLiteral("30 seconds"));
    EXPECT_EQ(env.status(), status);
    EXPECT_EQ(env.interval_status(), interval_status);

    // A hand edit of settings.json shows at the next visit.
    store_file(env, Json{{"proxy_enabled", false}, {"proxy_scheme", "SOCKS5h "}, {"proxy_host", "10.0.0.2"}});
    EXPECT_FALSE(w.proxy_enabled->isChecked());
    EXPECT_EQ(w.proxy_type->currentText(), QStringLiteral("socks5h"));
    EXPECT_EQ(w.proxy_host->text(), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(w.proxy_port->text(), QString());
}

TEST(SettingsScreen, EmailSupportOpensAMailLinkToTheShownAddress)
{
    SettingsEnv env;
    env.w().email_support->click();
    ASSERT_EQ(env.opened.size(), 1U);
    EXPECT_EQ(env.opened.front().scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(env.opened.front().toString(), QStringLiteral("mailto:") + env.w().support_address->text());
}

}  // namespace
}  // namespace orvella::gui
