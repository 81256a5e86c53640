/*
 * Checks desktop notices sent over D-Bus by receiving them in a notification service on a private
 * bus. Most tests start that service, open a connection through PrivateBus, hand it to
 * FreedesktopNotices and compare what arrived. Capabilities, notice ids and clicks come back as
 * messages, so the event loop has to run between a call and the check of its effect. Objects are
 * declared so that the notices go before their connection, and the connection before the bus.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>

#include "gui/notices/freedesktop_notices.hpp"
#include "gui_support.hpp"
#include "support/log_capture.hpp"
#include "support/notification_service.hpp"

namespace orvella::gui {
namespace {

using ui_test::wait_until;

// A connection of our own to the test's private bus, dropped afterwards.
class PrivateBus final {
public:
    // The counter gives each connection a name of its own, since connectToBus returns the existing
    // connection for a name already in use. name_ is declared before bus_, so it is ready when
    // bus_ is opened with it.
    explicit PrivateBus(const std::string& address)
        : name_(QStringLiteral("orvella-test-%1").arg(++count_)),
          bus_(QDBusConnection::connectToBus(QString::fromStdString(address), name_))
    {
    }
    ~PrivateBus() { QDBusConnection::disconnectFromBus(name_); }
    // A copy would share the name, and the first of the two to be destroyed would disconnect the
    // other.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] QDBusConnection connection() const { return bus_; }

private:
    static inline int count_ = 0;
    QString name_;
    QDBusConnection bus_;
};

// Fills the same fields whatever the kind, though each text uses only some of them. The 125
// seconds appear as "2m 05s" (2 * 60 + 5) and the 3 * 1024 * 1024 bytes as "3.0 MB".
Notice notice_of(NoticeKind kind, std::string username, std::string title)
{
    Notice notice;
    notice.kind = kind;
    notice.username = std::move(username);
    notice.title = std::move(title);
    notice.duration = 125;
    notice.size = 3 * 1024 * 1024;
    notice.detail = "nothing was captured";
    notice.blocked_checks = 5;
    return notice;
}

// One case: `kind` and `title` go in, `summary` and the body are what the service must receive.
struct Shown {
    NoticeKind kind;
    const char* title;
    const char* summary;
    const char* body_with_markup;  // as sent to a service that reads markup in bodies
};

TEST(FreedesktopNotices, EachKindIsSentWithItsTextsAndOutsideTextEscaped)
{
    auto service = test::NotificationService::start();
    ASSERT_TRUE(service) << service.error().message;
    const PrivateBus bus(service.value()->address());
    FreedesktopNotices notices(nullptr, bus.connection());
    // Whether a body is escaped depends on the capabilities, which arrive asynchronously, so
    // nothing is shown before they are known.
    ASSERT_TRUE(wait_until([&] { return notices.capabilities_known(); }));

    // The titles of the last two cases do not appear in their texts, which are built from the
    // detail and the number of blocked checks set in notice_of.
    const Shown cases[] = {
        {NoticeKind::live_started, "Q&A <b>tonight</b>", "@alice is live",
         "Recording started: Q&amp;A &lt;b&gt;tonight&lt;/b&gt;"},
        {NoticeKind::recording_saved, "<img src=\"/dev/zero\">", "Recording saved",
         "@alice \u00b7 &lt;img src=&quot;/dev/zero&quot;&gt;\n2m 05s \u00b7 3.0 MB"},
        {NoticeKind::recording_failed, "t", "Recording failed",
         "The recording of @alice was not saved: nothing was captured."},
        {NoticeKind::checks_blocked, "", "Live checks blocked",
         "TikTok refused the last 5 live checks of @alice, so a live stream may go unrecorded."},
    };
    for (const auto& c : cases) {
        notices.show(notice_of(c.kind, "alice", c.title));
    }
    const auto sent = service.value()->wait_for_notifications(std::size(cases));
    ASSERT_EQ(sent.size(), std::size(cases));
    // Results are matched by position, so the notices must also arrive in the order in which they
    // were shown.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(text_field(sent[i], "app_name"), "Orvella");
        EXPECT_EQ(text_field(sent[i], "summary"), cases[i].summary);
        EXPECT_EQ(text_field(sent[i], "body"), cases[i].body_with_markup);
        // Actions are listed as key and label in turn; "default" is the key for a click on the
        // notice itself. The -1 below leaves it to the service how long the notice stays.
        EXPECT_EQ(sent[i]["actions"], (Json{"default", "Open"}));
        EXPECT_EQ(integer_field(sent[i], "expire_timeout"), -1);
    }
}

TEST(FreedesktopNotices, AServiceWithoutBodyMarkupGetsThePlainText)
{
    // Offers bodies but no markup in them, so & and < must arrive unchanged; an escaped text would
    // be displayed with its escapes.
    auto service = test::NotificationService::start({"body", "actions"});
    ASSERT_TRUE(service) << service.error().message;
    const PrivateBus bus(service.value()->address());
    FreedesktopNotices notices(nullptr, bus.connection());
    ASSERT_TRUE(wait_until([&] { return notices.capabilities_known(); }));

    notices.show(notice_of(NoticeKind::live_started, "alice", "Tom & Jerry <3"));
    const auto sent = service.value()->wait_for_notifications(1);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(text_field(sent[0], "body"), "Recording started: Tom & Jerry <3");
}

TEST(FreedesktopNotices, AClickOnANoticeLeadsToItsTab)
{
    auto service = test::NotificationService::start();
    ASSERT_TRUE(service) << service.error().message;
    const PrivateBus bus(service.value()->address());
    FreedesktopNotices notices(nullptr, bus.connection());
    std::vector<NoticeTarget> opened;
    QObject::connect(&notices, &DesktopNotices::activated, &notices,
                     [&](NoticeTarget target) { opened.push_back(target); });

    notices.show(notice_of(NoticeKind::recording_saved, "alice", "t"));
    notices.show(notice_of(NoticeKind::live_started, "bob", "t"));
    const auto sent = service.value()->wait_for_notifications(2);
    ASSERT_EQ(sent.size(), 2U);
    ui_test::pump(50);  // the ids come back asynchronously
    // A click reports only the id that the service gave out, so it leads to a tab only once the
    // sender has learnt which notice got that id.
    const auto saved_id = static_cast<std::uint32_t>(integer_field(sent[0], "id"));
    const auto live_id = static_cast<std::uint32_t>(integer_field(sent[1], "id"));

    ASSERT_TRUE(service.value()->invoke(saved_id));
    ASSERT_TRUE(wait_until([&] { return opened.size() == 1; }));
    ASSERT_TRUE(service.value()->invoke(live_id, "not-ours"));  // only the default action opens
    ASSERT_TRUE(service.value()->invoke(999));                  // nor another program's notice
    // Sent after the two clicks that must be ignored: had one of them been accepted, its target
    // would stand in the list as well.
    ASSERT_TRUE(service.value()->invoke(live_id));
    ASSERT_TRUE(wait_until([&] { return opened.size() == 2; }));
    // Gives a surplus signal time to arrive before the whole list is compared.
    ui_test::pump(50);
    EXPECT_EQ(opened, (std::vector<NoticeTarget>{NoticeTarget::recordings, NoticeTarget::creators}));
}

TEST(FreedesktopNotices, WithoutAServiceNothingWaitsAndItIsLoggedOnce)
{
    auto bus_only = test::NotificationService::start_without_service();
    ASSERT_TRUE(bus_only) << bus_only.error().message;
    // Capturing starts before the notices object exists, so a warning from its construction would
    // be counted too.
    test::LogCapture logs;
    const PrivateBus bus(bus_only.value()->address());
    FreedesktopNotices notices(nullptr, bus.connection());
    for (int i = 0; i < 3; ++i) {
        notices.show(notice_of(NoticeKind::recording_saved, "alice", "t"));
    }
    // The calls fail later, on the event loop; nothing above waited for them.
    ASSERT_TRUE(wait_until([&] { return !logs.messages("WARNING").empty(); }));
    // The three calls may fail at different moments; the extra time lets a second warning show up
    // if there is one.
    ui_test::pump(200);
    const auto warnings = logs.messages("WARNING");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("Desktop notifications are not available"), std::string::npos) << warnings[0];
}

TEST(FreedesktopNotices, ABodyIsEscapedOnlyForAServiceThatReadsMarkup)
{
    // The text already holds an escaped ampersand. With markup on, its & is escaped once more, so
    // a reader of markup displays exactly the text that was put in.
    const QString hostile = QStringLiteral("<a href=\"file:///etc\">&amp;</a>");
    EXPECT_EQ(notice_body_text(hostile, true),
              QStringLiteral("&lt;a href=&quot;file:///etc&quot;&gt;&amp;amp;&lt;/a&gt;"));
    EXPECT_EQ(notice_body_text(hostile, false), hostile);
}

}  // namespace
}  // namespace orvella::gui
