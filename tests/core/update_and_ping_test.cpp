/*
 * Checks the update query and the install ping against a fake backend that serves prepared replies
 * and records what it receives. A typical test sets a reply, makes the call, then compares both
 * the returned value and the recorded request. The two calls treat failure differently: the update
 * check turns it into an ordinary no-update record, while the ping hands back an envelope with ok
 * false and the HTTP status. Each call is tried with an explicit client and in the form that finds
 * its backend through configuration, which needs use_as_api first.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include "core/services/device_id.hpp"
#include "core/services/telemetry.hpp"
#include "core/services/version_stub.hpp"
#include "support/fake_backend.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

using test::FakeBackend;
using test::FakeReply;

// One reply and the record it must produce. An empty optional means that the field has to be
// absent from the result, not present as an empty string.
struct UpdateCase {
    const char* name;
    FakeReply reply;
    bool update_available;
    const char* latest_version;
    std::optional<std::string> download_url;
    std::optional<std::string> message;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// UpdateCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateCheck : public ::testing::TestWithParam<UpdateCase> {};

// Every case passes "1.0.0" as the running version, so an expected latest_version of "1.0.0" can
// also mean that the reply gave nothing usable and the running version was put in its place.
TEST_P(UpdateCheck, ReadsTheServersAnswer)
{
    const auto& c = GetParam();
    FakeBackend backend;
    backend.set_version_reply(c.reply);
    const auto info = check_update(api::ApiClient(backend.base_url()), "1.0.0");
    EXPECT_EQ(info.update_available, c.update_available);
    EXPECT_EQ(info.current_version, "1.0.0");
    EXPECT_EQ(info.latest_version, c.latest_version);
    EXPECT_EQ(info.download_url, c.download_url);
    EXPECT_EQ(info.message, c.message);

    const auto seen = backend.requests_to("/api/version");
    // An assertion rather than an expectation, because seen[0] below must not be read when no
    // request arrived.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].param("current"), "1.0.0");
}

using J = nlohmann::ordered_json;

// The cases fix how loosely a reply is read. The status alone decides nothing: a 404 without an
// error key still yields 2.0.0. An error key counts by its presence, even when null, unless ok is
// true. In NonTextFields the text "yes" counts as true and the number 2 becomes "2", but a numeric
// URL and an array message are dropped. An empty latest_version falls back to "1.0.0". Case names
// become test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateCheck,
    ::testing::Values(
        UpdateCase{"Offered",
                   FakeReply::json({{"ok", true},
                                    {"update_available", true},
                                    {"latest_version", "1.2.0"},
                                    {"download_url", "https://orvella.app/download"},
                                    {"message", "Faster recordings."}}),
                   true, "1.2.0", "https://orvella.app/download", "Faster recordings."},
        UpdateCase{"EmptyLatestAndNullUrl",
                   FakeReply::json(
                       {{"ok", true}, {"update_available", true}, {"latest_version", ""}, {"download_url", nullptr}}),
                   true, "1.0.0", std::nullopt, std::nullopt},
        UpdateCase{"NoUpdate",
                   FakeReply::json({{"ok", true}, {"update_available", false}, {"latest_version", "1.0.0"}}), false,
                   "1.0.0", std::nullopt, std::nullopt},
        UpdateCase{"NotFoundWithoutError", FakeReply::json({{"detail", "Not Found"}}, 404), false, "1.0.0",
                   std::nullopt, std::nullopt},
        UpdateCase{"NotFoundStillReadAsAnAnswer",
                   FakeReply::json({{"update_available", true}, {"latest_version", "2.0.0"}}, 404), true, "2.0.0",
                   std::nullopt, std::nullopt},
        UpdateCase{"HtmlPage", FakeReply::html(200), false, "1.0.0", std::nullopt, std::nullopt},
        UpdateCase{"ArrayBody", FakeReply::text(R"([{"update_available": true}])", "application/json"), false, "1.0.0",
                   std::nullopt, std::nullopt},
        UpdateCase{
            "ServerErrorField",
            FakeReply::json(
                {{"ok", false}, {"error", "maintenance"}, {"update_available", true}, {"latest_version", "9.9.9"}},
                503),
            false, "1.0.0", std::nullopt, std::nullopt},
        UpdateCase{"NullErrorCountsAsError",
                   FakeReply::json({{"error", nullptr}, {"update_available", true}, {"latest_version", "2"}}, 500),
                   false, "1.0.0", std::nullopt, std::nullopt},
        UpdateCase{"ErrorIgnoredWhenOk",
                   FakeReply::json(
                       {{"ok", true}, {"error", "stale cache"}, {"update_available", 1}, {"latest_version", "1.1.0"}}),
                   true, "1.1.0", std::nullopt, std::nullopt},
        UpdateCase{"NonTextFields",
                   FakeReply::json({{"update_available", "yes"},
                                    {"latest_version", 2},
                                    {"download_url", 7},
                                    {"message", J::array({"a"})}}),
                   true, "2", std::nullopt, std::nullopt},
        UpdateCase{"Empty204", FakeReply::empty(204), false, "1.0.0", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateCheckUnreachable, GivesTheNoUpdateRecordAndOneWarning)
{
    // Has to exist before the call, since the warning is logged while check_update runs.
    test::LogCapture logs;
    const auto info = check_update(api::ApiClient(test::unreachable_url() + "/api"), "1.0.0");
    EXPECT_FALSE(info.update_available);
    EXPECT_EQ(info.current_version, "1.0.0");
    EXPECT_EQ(info.latest_version, "1.0.0");
    EXPECT_FALSE(info.download_url.has_value());
    EXPECT_FALSE(info.message.has_value());
    const auto warnings = logs.messages("WARNING");
    ASSERT_EQ(warnings.size(), 1U);
    // Only the start is compared, as the rest depends on the connection error. The path is logged
    // relative to the base URL, so "/api" does not appear in it.
    EXPECT_TRUE(warnings[0].starts_with("API GET /version failed: ")) << warnings[0];
}

TEST(UpdateCheckConfigured, UsesTheConfiguredBackend)
{
    FakeBackend backend;
    backend.set_version_reply(FakeReply::json({{"ok", true}, {"update_available", true}, {"latest_version", "3.0"}}));
    // Kept in a named local until the test ends. A discarded result would be destroyed before
    // check_update runs.
    const auto env = backend.use_as_api();
    const auto info = check_update("0.9.0");
    EXPECT_TRUE(info.update_available);
    EXPECT_EQ(info.current_version, "0.9.0");
    // Here at(0) throws if no request was recorded, which fails the test instead of reading past
    // the end.
    EXPECT_EQ(backend.requests_to("/api/version").at(0).param("current"), "0.9.0");
}

TEST(InstallPing, PayloadHasItsFieldsInOrder)
{
    // Only the id and the facts are passed in; app_version is added by the payload function
    // itself.
    const auto payload = install_ping_payload("abc", SystemFacts{"desk-01", "Linux", "6.1.0-18-amd64"});
    // Comparing the dumped text checks the order of the fields as well as their values, which
    // comparing parsed objects by key would not do.
    EXPECT_EQ(payload.dump(), R"({"device_id":"abc","pc_name":"desk-01","os_name":"Linux",)"
                              R"("os_version":"6.1.0-18-amd64","app_version":"1.0.0"})");
    // Unknown facts are sent as empty strings, so the payload keeps all five keys.
    EXPECT_EQ(install_ping_payload("", SystemFacts{}).dump(),
              R"({"device_id":"","pc_name":"","os_name":"","os_version":"","app_version":"1.0.0"})");
}

TEST(InstallPing, PostsThePayloadAndReturnsTheEnvelopeUnchanged)
{
    // The status is appended as the last key. An empty 500 gives ok false without an error text,
    // while an HTML 502 also gets "Unexpected response".
    const std::pair<FakeReply, const char*> cases[] = {
        {FakeReply::json({{"ok", true}, {"is_new", false}}), R"({"ok":true,"is_new":false,"_status_code":200})"},
        {FakeReply::empty(500), R"({"ok":false,"_status_code":500})"},
        {FakeReply::html(502), R"({"ok":false,"error":"Unexpected response","_status_code":502})"},
    };
    for (const auto& [reply, expected] : cases) {
        // A new backend for each case keeps the recorded bodies apart, so exactly one is expected
        // below.
        FakeBackend backend;
        backend.set_ping_reply(reply);
        const auto envelope = report_install_ping(api::ApiClient(backend.base_url()), "id-1",
                                                  SystemFacts{"Zoë's PC", "Darwin", "23.4.0"});
        EXPECT_EQ(envelope.dump(), expected);
        const auto bodies = backend.ping_bodies();
        ASSERT_EQ(bodies.size(), 1U);
        EXPECT_EQ(bodies[0], "{\"device_id\":\"id-1\",\"pc_name\":\"Zo\xc3\xab's PC\",\"os_name\":\"Darwin\","
                             "\"os_version\":\"23.4.0\",\"app_version\":\"1.0.0\"}");
    }
}

TEST(InstallPing, ThisMachineSendsItsOwnFacts)
{
    test::TempHome home;
    FakeBackend backend;
    const auto env = backend.use_as_api();
    const auto envelope = report_install_ping();
    EXPECT_EQ(envelope["is_new"], true);

    // The expected values are read straight from the system, independently of the code that
    // gathers them for the ping.
    utsname kernel{};
    ASSERT_EQ(::uname(&kernel), 0);
    char host[256] = {};
    // Passing 255 of the 256 zeroed bytes leaves a terminator in place even if the name is cut
    // short.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const auto bodies = backend.ping_bodies();
    ASSERT_EQ(bodies.size(), 1U);
    const auto body = nlohmann::json::parse(bodies[0]);
    // Asking for the id again after the ping must give the one that was sent, so it has to be
    // stable between calls.
    EXPECT_EQ(body["device_id"], device_id::get_device_id());
    EXPECT_GE(body["device_id"].get<std::string>().size(), 16U);
    EXPECT_EQ(body["pc_name"], host);
    EXPECT_EQ(body["os_name"], kernel.sysname);
    EXPECT_EQ(body["os_version"], kernel.release);
    EXPECT_EQ(body["app_version"], "1.0.0");
}

}  // namespace
}  // namespace orvella
