/*
 * Checks how the API client joins URLs, sends requests and turns what comes back into an envelope,
 * a JSON object that tells the outcome even when no server answers. Tests that need a server start
 * a fake backend on this machine, set its reply before the call, then compare the envelope and the
 * requests the backend recorded. Environment changes and log captures are scoped objects, so they
 * have to be alive while the calls they affect are made.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include "core/services/api_client.hpp"
#include "support/fake_backend.hpp"
#include "support/log_capture.hpp"

namespace orvella::api {
namespace {

using test::FakeBackend;
using test::FakeReply;
using Json = nlohmann::json;

// Order-insensitive view of an envelope, for comparing whole envelopes.
Json plain(const Envelope& envelope)
{
    // Json keeps object keys sorted, so the same members written in another order parse to an
    // equal value. Tests that care about order compare dump() itself.
    return Json::parse(envelope.dump());
}

struct JoinCase {
    const char* base;
    const char* path;
    const char* expected;
};

// Slashes at the end of the base are all dropped, not just one: "api///" and "version" give
// "api/version". An empty path still gets its slash, so the result then ends in "/api/".
TEST(ApiUrl, JoinsBaseAndPathWithExactlyOneSlash)
{
    const JoinCase cases[] = {
        {"https://api.example.test/api", "/version", "https://api.example.test/api/version"},
        {"https://api.example.test/api", "version", "https://api.example.test/api/version"},
        {"https://api.example.test/api/", "/version", "https://api.example.test/api/version"},
        {"https://api.example.test/api///", "version", "https://api.example.test/api/version"},
        {"https://api.example.test/api", "/install/ping", "https://api.example.test/api/install/ping"},
        {"https://api.example.test/api", "", "https://api.example.test/api/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApiClient(c.base)._url(c.path), c.expected) << c.base << " + " << c.path;
    }
}

TEST(ApiClientDefaults, UseTheConfiguredBaseAndFifteenSeconds)
{
    // The slash at the end shows that a base from the environment is joined by the same rule as
    // one passed to the constructor.
    test::ScopedEnv api("ORVELLA_API_BASE_URL", "http://127.0.0.1:9/api/");
    const ApiClient client;
    EXPECT_EQ(client._url("version"), "http://127.0.0.1:9/api/version");
    EXPECT_EQ(client.timeout(), std::chrono::seconds(15));
    EXPECT_EQ(user_agent(), "Orvella/1.0.0");
}

// Null, false, zero and anything empty count as not set, as does a missing key. Only emptiness
// matters for text and containers: "false", [0] and {"k": null} are set, whatever they hold.
TEST(FieldIsSet, FollowsTheTruthRule)
{
    const Envelope envelope = Envelope::parse(R"({
        "t": true, "f": false, "n": null, "zero": 0, "zero_f": 0.0, "one": 1, "neg": -1, "half": 0.5,
        "empty_s": "", "s": "x", "false_s": "false", "empty_a": [], "a": [0], "empty_o": {}, "o": {"k": null}
    })");
    const std::pair<const char*, bool> cases[] = {
        {"t", true},        {"f", false},       {"n", false},      {"zero", false},
        {"zero_f", false},  {"one", true},      {"neg", true},     {"half", true},
        {"empty_s", false}, {"s", true},        {"false_s", true}, {"empty_a", false},
        {"a", true},        {"empty_o", false}, {"o", true},       {"missing", false},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(is_set(envelope, key), expected) << key;
    }
    // An array has no keys, so "0" must not be taken as the index of its element 1.
    EXPECT_FALSE(is_set(Envelope::array({1}), "0"));
}

struct EnvelopeCase {
    // Also becomes the end of the test's name through the generator given to
    // INSTANTIATE_TEST_SUITE_P, so it must be unique and is best kept to ASCII letters and digits.
    const char* name;
    FakeReply reply;
    const char* expected;  // the whole envelope
};

// GoogleTest finds this overload through the argument's namespace and uses it to show a parameter;
// without it, a failure would print the struct as raw bytes.
void PrintTo(const EnvelopeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResponseEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(ResponseEnvelope, IsBuiltFromStatusAndBody)
{
    const auto& c = GetParam();
    FakeBackend backend;
    backend.set_version_reply(c.reply);
    const auto envelope = ApiClient(backend.base_url()).get_json("/version");
    EXPECT_EQ(plain(envelope), Json::parse(c.expected)) << envelope.dump();
}

// nested(3) gives "[[[]]]". The result is valid JSON, so a refusal can only be due to its depth.
std::string nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// wide_object(2) gives {"ok": true,"k0": 0,"k1": 0}. It is valid and carries its own true "ok", so
// an envelope with a false "ok" shows that the body was refused, not read.
std::string wide_object(int members)
{
    std::string text = R"({"ok": true)";
    for (int i = 0; i < members; ++i) {
        text += ",\"k" + std::to_string(i) + "\": 0";
    }
    return text + "}";
}

// The cases follow three rules. An empty body gives only "ok", taken from the status (204 true,
// 500 false), and the status. A body that is not a readable JSON object gives "Unexpected
// response", whether the status is 200 or 503. An object keeps its fields: its own "ok" stays as
// sent, even "yes" or true with a 500, while "_status_code" is always the real one. Without an
// "ok" of its own the status decides again: 302 gives true, 404 false.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ResponseEnvelope,
    ::testing::Values(
        EnvelopeCase{"Empty204", FakeReply::empty(204), R"({"ok": true, "_status_code": 204})"},
        EnvelopeCase{"Empty500", FakeReply::empty(500), R"({"ok": false, "_status_code": 500})"},
        EnvelopeCase{"Array", FakeReply::text("[]", "application/json"),
                     R"({"ok": false, "error": "Unexpected response", "_status_code": 200})"},
        EnvelopeCase{"HtmlPage", FakeReply::html(200),
                     R"({"ok": false, "error": "Unexpected response", "_status_code": 200})"},
        EnvelopeCase{"InvalidJson", FakeReply::text(R"({"ok": tru)", "application/json", 200),
                     R"({"ok": false, "error": "Unexpected response", "_status_code": 200})"},
        EnvelopeCase{"BareString", FakeReply::text(R"("fine")", "application/json", 200),
                     R"({"ok": false, "error": "Unexpected response", "_status_code": 200})"},
        EnvelopeCase{"Null", FakeReply::text("null", "application/json", 503),
                     R"({"ok": false, "error": "Unexpected response", "_status_code": 503})"},
        EnvelopeCase{"NotUtf8", FakeReply::text("{\"a\": \"\xff\xfe\"}", "application/json", 200),
                     R"({"ok": false, "error": "Unexpected response", "_status_code": 200})"},
        EnvelopeCase{"DeeplyNested", FakeReply::text(R"({"a": )" + nested(5000) + "}", "application/json", 200),
                     R"({"ok": false, "error": "Unexpected response", "_status_code": 200})"},
        // Read into the ordered envelope, this would take minutes.
        EnvelopeCase{"HundredThousandMembers", FakeReply::text(wide_object(100000), "application/json", 200),
                     R"({"ok": false, "error": "Unexpected response", "_status_code": 200})"},
        EnvelopeCase{"OwnOkAndError", FakeReply::json({{"ok", false}, {"error", "x"}}),
                     R"({"ok": false, "error": "x", "_status_code": 200})"},
        EnvelopeCase{"OwnStatusCodeReplaced", FakeReply::json({{"_status_code", 999}, {"a", 1}}, 201),
                     R"({"a": 1, "ok": true, "_status_code": 201})"},
        EnvelopeCase{"OwnOkWinsOverStatus", FakeReply::json({{"ok", true}, {"v", "2"}}, 500),
                     R"({"ok": true, "v": "2", "_status_code": 500})"},
        EnvelopeCase{"OwnOkKeptAsSent", FakeReply::json({{"ok", "yes"}}, 200), R"({"ok": "yes", "_status_code": 200})"},
        EnvelopeCase{"ObjectWith404", FakeReply::json({{"detail", "gone"}}, 404),
                     R"({"detail": "gone", "ok": false, "_status_code": 404})"},
        EnvelopeCase{"EmptyObjectWith302", FakeReply::json(Json::object(), 302),
                     R"({"ok": true, "_status_code": 302})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseEnvelopeOrder, KeepsTheServerFieldsFirstInTheirOrder)
{
    FakeBackend backend;
    backend.set_version_reply(FakeReply::text(R"({"z": 1, "a": 2, "_status_code": 3})", "application/json"));
    const auto envelope = ApiClient(backend.base_url()).get_json("/version");
    // Compared as text, since plain() would lose the order. The server's "_status_code" is
    // overwritten where it stands, third, with 3 becoming 200; "ok" was not sent, so it is added
    // at the end.
    EXPECT_EQ(envelope.dump(), R"({"z":1,"a":2,"_status_code":200,"ok":true})");
}

TEST(ApiRequests, GetSendsUserAgentAndEncodedQuery)
{
    FakeBackend backend;
    const auto envelope =
        ApiClient(backend.base_url() + "/").get_json("version", {{"current", "1.0.0 beta&x=1"}, {"lang", "é"}});
    EXPECT_EQ(envelope["ok"], true);
    const auto seen = backend.requests_to("/api/version");
    // ASSERT rather than EXPECT: with no request recorded, seen[0] below would read past the end
    // of the vector.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("user-agent"), "Orvella/1.0.0");
    EXPECT_EQ(seen[0].param("current"), "1.0.0 beta&x=1");
    EXPECT_EQ(seen[0].param("lang"), "é");
    // With "&" and "=" left unescaped, "1.0.0 beta&x=1" would arrive as "1.0.0 beta" and a third
    // parameter x; the count rules that out.
    EXPECT_EQ(seen[0].params.size(), 2U);
}

TEST(ApiRequests, PostSendsJsonBodyInUtf8)
{
    FakeBackend backend;
    nlohmann::ordered_json payload;
    // "b" is set before "a" on purpose: the body checked below must keep this order, which a
    // sorted JSON type would turn round.
    payload["b"] = "Zoë";
    payload["a"] = 1;
    const auto envelope = ApiClient(backend.base_url()).post_json("/install/ping", payload);
    EXPECT_EQ(plain(envelope), Json::parse(R"({"ok": true, "is_new": true, "_status_code": 200})"));
    const auto seen = backend.requests_to("/api/install/ping");
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("user-agent"), "Orvella/1.0.0");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].body, "{\"b\":\"Zo\xc3\xab\",\"a\":1}");
}

TEST(ApiRequests, NeverGoThroughAProxy)
{
    // A proxy in the environment that would answer in the backend's place.
    test::LocalHttpServer proxy;
    int proxied = 0;
    // Runs before any route is looked up and answers everything itself, so a request is counted
    // whatever its path.
    proxy.server().set_pre_routing_handler([&proxied](const httplib::Request&, httplib::Response& response) {
        ++proxied;
        response.set_content(R"({"via": "proxy"})", "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    const std::string proxy_url = proxy.root_url();
    test::ScopedEnv a("http_proxy", proxy_url), b("HTTP_PROXY", proxy_url), c("ALL_PROXY", proxy_url),
        d("all_proxy", proxy_url), e("NO_PROXY", std::nullopt), f("no_proxy", std::nullopt);

    FakeBackend backend;
    const ApiClient client(backend.base_url());
    const auto got = client.get_json("/version", {{"current", "1.0.0"}});
    const auto posted = client.post_json("/install/ping", {{"device_id", "x"}});
    EXPECT_FALSE(got.contains("via"));
    EXPECT_FALSE(posted.contains("via"));
    EXPECT_EQ(proxied, 0);
    // A failed call would lack "via" as well; two recorded requests show that both calls really
    // reached the backend.
    EXPECT_EQ(backend.requests().size(), 2U);
}

struct UnreachableCase {
    const char* method;
    const char* path;
};

TEST(ApiUnreachable, GivesTwoFieldEnvelopeAndOneWarning)
{
    const UnreachableCase cases[] = {{"GET", "version"}, {"POST", "/install/ping"}};
    const ApiClient client(test::unreachable_url() + "/api");
    for (const auto& c : cases) {
        // A new capture for each case, so that the count of one below covers this request alone.
        test::LogCapture logs;
        const auto envelope = std::string(c.method) == "GET" ? client.get_json(c.path, {{"current", "1.0.0"}})
                                                             : client.post_json(c.path, {{"device_id", "x"}});
        ASSERT_EQ(envelope.size(), 2U) << envelope.dump();
        EXPECT_EQ(envelope["ok"], false);
        EXPECT_TRUE(envelope["error"].get<std::string>().starts_with("Server unreachable: ")) << envelope.dump();
        // No response came, so there is no status to report; a missing "_status_code" tells this
        // failure from an error the server sent.
        EXPECT_FALSE(envelope.contains("_status_code"));
        const auto warnings = logs.messages("WARNING");
        ASSERT_EQ(warnings.size(), 1U);
        // The path is logged as the caller passed it: "version" gets no slash in front, although
        // the URL has one.
        const std::string prefix = std::string("API ") + c.method + " " + c.path + " failed: ";
        EXPECT_TRUE(warnings[0].starts_with(prefix)) << warnings[0];
        // Strictly longer than the prefix, so some reason has to follow the colon.
        EXPECT_GT(warnings[0].size(), prefix.size());
    }
}

TEST(ApiUnreachable, ServerThatNeverAnswersEndsAtTheTimeout)
{
    FakeBackend backend;
    backend.set_version_reply(FakeReply::hang());
    backend.set_ping_reply(FakeReply::hang());
    test::LogCapture logs;
    // The held request is only released when the backend goes away, so an
    // answer here can only come from the client's own time limit.
    const ApiClient client(backend.base_url(), std::chrono::milliseconds(700));
    // The two calls run one after the other on the same client, so the second also shows that a
    // timeout does not leave the client unusable.
    const auto got = client.get_json("/version");
    const auto posted = client.post_json("/install/ping", nlohmann::ordered_json::object());
    for (const auto& envelope : {got, posted}) {
        EXPECT_EQ(envelope["ok"], false);
        EXPECT_TRUE(envelope["error"].get<std::string>().starts_with("Server unreachable: "));
        EXPECT_FALSE(envelope.contains("_status_code"));
    }
    EXPECT_EQ(logs.messages("WARNING").size(), 2U);
}

// These free functions take no client, so the base in force at the moment of the call decides
// where it goes. Had the first base been kept, the last request would have gone to the first
// backend and the counts would be 3 and 0 instead of 2 and 1.
TEST(ApiModuleCalls, FollowTheConfiguredBaseAtEveryCall)
{
    FakeBackend first;
    FakeBackend second;
    second.set_version_reply(FakeReply::json({{"ok", true}, {"which", 2}}));
    {
        // Held only to the end of the block, so that the first backend's setting is gone before
        // the second's is made.
        const auto env = first.use_as_api();
        EXPECT_FALSE(get_json("/version").contains("which"));
        EXPECT_EQ(post_json("/install/ping", {{"a", 1}})["is_new"], true);
    }
    const auto env = second.use_as_api();
    EXPECT_EQ(get_json("/version")["which"], 2);
    EXPECT_EQ(first.requests().size(), 2U);
    EXPECT_EQ(second.requests().size(), 1U);
}

TEST(FakeBackendRoomInfo, AnswersPerRoomAndRecordsTheQuery)
{
    FakeBackend backend;
    // Set for room 7301 alone; room 99 below gets the general reply, whose "data" is empty.
    backend.set_room_info_reply("7301", FakeBackend::room_info("rtmp://127.0.0.1/live/7301", "Cooking"));
    const ApiClient client(backend.root_url() + "/api");
    const auto known = client.get_json("/tiktok/room_info", {{"iyara", "7301"}});
    EXPECT_EQ(known["data"]["stream_url"]["rtmp_pull_url"], "rtmp://127.0.0.1/live/7301");
    EXPECT_EQ(known["data"]["title"], "Cooking");
    const auto other = client.get_json("/tiktok/room_info", {{"iyara", "99"}});
    EXPECT_EQ(plain(other), Json::parse(R"({"ok": true, "data": {}, "_status_code": 200})"));
    // Without a room this replaces the general reply, so it has to come after the check of the
    // default one above. The same room 99 now answers 500.
    backend.set_room_info_reply(FakeReply::empty(500));
    EXPECT_EQ(client.get_json("/tiktok/room_info", {{"iyara", "99"}})["_status_code"], 500);
    const auto seen = backend.requests_to("/api/tiktok/room_info");
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].param("iyara"), "7301");
}

}  // namespace
}  // namespace orvella::api
