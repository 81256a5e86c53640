/*
 * Tests with_query() as plain text work, and send() against servers started on this machine:
 * redirects, statuses, body limits, timeouts, certificates and SOCKS proxies. A result from send()
 * is either a response, whatever its HTTP status, or an error with a message, and the tests check
 * which of the two comes back. Where it matters that a request did not go out, they ask the
 * receiving server for its request count as well as looking at the result. Extra certificates
 * reach send() through the ORVELLA_CA_BUNDLE environment variable, which is set for one scope at a
 * time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <httplib.h>

#include "core/base/text.hpp"
#include "core/platform/ca_bundle.hpp"
#include "core/platform/http.hpp"
#include "support/fake_video_site.hpp"
#include "support/local_server.hpp"
#include "support/net_fixtures.hpp"
#include "support/temp_home.hpp"
#include "support/test_certificate.hpp"

namespace orvella::http {
namespace {

struct QueryCase {
    const char* name;
    std::string url;
    std::string expected;
};

void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << c.name;
}

class HttpWithQuery : public ::testing::TestWithParam<QueryCase> {};

// The value holds a space, "&" and "=", which would split or change the query if they went in as
// they are; they must come out as %20, %26 and %3D.
TEST_P(HttpWithQuery, AddsOneEncodedParameter)
{
    EXPECT_EQ(with_query(GetParam().url, "iyara", "1 &=2"), GetParam().expected);
}

// A URL that already has a query gets "&" instead of "?". With a fragment the parameter goes
// before the "#", since what follows it is not part of the query.
INSTANTIATE_TEST_SUITE_P(Urls, HttpWithQuery,
                         ::testing::Values(QueryCase{"Bare", "http://h/p", "http://h/p?iyara=1%20%26%3D2"},
                                           QueryCase{"ExistingQuery", "http://h/p?a=b",
                                                     "http://h/p?a=b&iyara=1%20%26%3D2"},
                                           QueryCase{"Fragment", "http://h/p#top", "http://h/p?iyara=1%20%26%3D2#top"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A small site for the transfer rules: redirects, statuses and sizes.
class HttpTransfer : public ::testing::Test {
protected:
    // Runs before each test on a fresh fixture, so routes added here are not shared between tests.
    void SetUp() override
    {
        auto& server = site.server();
        server.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
        // Sends the X-Test header back in the body, which shows whether it survived the redirect
        // from /from.
        server.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("arrived " + req.get_header_value("X-Test"), "text/plain");
        });
        server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(300000, 'b'), "application/octet-stream");
        });
        // Answers 201 so that the test can tell the handler's own status from an ordinary 200.
        server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_content(req.body, "application/json");
        });
    }

    // Leaves every other field at its default; tests change the method, the body or the limits on
    // the copy they get.
    Request get(const std::string& path) const
    {
        Request request;
        request.url = site.root_url() + path;
        request.headers = {{"X-Test", "yes"}};
        return request;
    }

    test::LocalHttpServer site;
};

// Goes through a followed redirect, a redirect that is left alone, a missing page and a POST. All
// four must come back as responses: a 404 is an answer from the server, not a failed transfer.
TEST_F(HttpTransfer, FollowsRedirectsAndKeepsErrorStatusesAsResponses)
{
    auto followed = send(get("/from"));
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed.value().status, 200);
    EXPECT_EQ(followed.value().body, "arrived yes");
    // The address reported is that of the last hop, not the one asked for.
    EXPECT_TRUE(followed.value().effective_url.ends_with("/to"));

    auto request = get("/from");
    // With following off, the 302 itself is the response. Its Location header is found under a
    // lower-case name, so callers need not know the server's spelling.
    request.follow_redirects = false;
    auto stopped = send(request);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped.value().status, 302);
    EXPECT_EQ(stopped.value().header("location"), "/to");

    auto missing = send(get("/nothing"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing.value().status, 404);

    auto post = get("/echo");
    post.method = "POST";
    post.body = R"({"a":1})";
    auto echoed = send(post);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed.value().status, 201);
    EXPECT_EQ(echoed.value().body, post.body);
}

TEST_F(HttpTransfer, BodyLimitIsAnError)
{
    auto request = get("/big");
    request.max_body_bytes = 100000;
    auto limited = send(request);
    ASSERT_FALSE(limited);
    EXPECT_NE(limited.error().message.find("larger than 100000 bytes"), std::string::npos);
    // The limit is inclusive: a body of exactly 300000 bytes passes a limit of 300000.
    request.max_body_bytes = 300000;
    EXPECT_TRUE(send(request));
}

// Checks both that the request ends and that the error says why. The bound of 5 s is ten times the
// timeout of 500 ms, which leaves room for a slow machine.
TEST(HttpTimeouts, SilentServerEndsTheRequestWithinItsBound)
{
    test::SilentServer silent;
    Request request;
    request.url = silent.base_url() + "/";
    request.timeout = std::chrono::milliseconds(500);
    const auto start = std::chrono::steady_clock::now();
    auto result = send(request);
    ASSERT_FALSE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Leaves out the first letter so that "Timed out" and "timed out" both match.
    EXPECT_NE(result.error().message.find("imed out"), std::string::npos) << result.error().message;
}

// Sends the same request three times with a different ORVELLA_CA_BUNDLE each time: unset, naming
// the site's certificate, and naming a file that does not exist.
TEST(HttpTls, TrustsTheSystemStorePlusTheExtraCertificates)
{
    test::TestCertificate certificate;
    test::FakeVideoSite site(&certificate);
    site.set_page("a", "secure page");
    Request request;
    request.url = site.base_url() + "/@a/live";

    {
        // Unset explicitly, so that a value in the environment the tests run in cannot change the
        // outcome.
        test::ScopedEnv unset("ORVELLA_CA_BUNDLE", std::nullopt);
        auto untrusted = send(request);
        ASSERT_FALSE(untrusted);
        EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos) << untrusted.error().message;
    }
    {
        test::ScopedEnv trust("ORVELLA_CA_BUNDLE", certificate.pem_path().string());
        auto trusted = send(request);
        ASSERT_TRUE(trusted) << trusted.error().message;
        EXPECT_EQ(trusted.value().body, "secure page");
        // The bundle the request is given adds to the system's roots; it does not replace them.
        const auto system = system_ca_file();
        ASSERT_TRUE(system.has_value());
        // The result can succeed and still hold a null pointer, so both are checked before the
        // path is read.
        auto bundle = CaBundleFile::create();
        ASSERT_TRUE(bundle && bundle.value());
        const std::string combined = test::read_file(bundle.value()->path());
        EXPECT_TRUE(combined.starts_with(test::read_file(*system)));
        EXPECT_NE(combined.find(test::read_file(certificate.pem_path())), std::string::npos);
    }
    {
        // A bundle that cannot be read must fail the request and name the variable, not fall back
        // silently to the system's roots.
        test::ScopedEnv missing("ORVELLA_CA_BUNDLE", "/nonexistent/extra.pem");
        auto broken = send(request);
        ASSERT_FALSE(broken);
        EXPECT_NE(broken.error().message.find("ORVELLA_CA_BUNDLE"), std::string::npos) << broken.error().message;
    }
}

TEST(HttpTls, AnHttpsRequestIsNeverRedirectedToPlainHttp)
{
    test::TestCertificate certificate;
    // Trusted for the whole test, so the failing row cannot be put down to the certificate.
    test::ScopedEnv trust("ORVELLA_CA_BUNDLE", certificate.pem_path().string());
    test::FakeVideoSite secure(&certificate);
    test::FakeVideoSite plain;
    secure.set_page("target", "secure page");
    plain.set_page("target", "plain page");
    plain.set_redirect("hop", secure.base_url() + "/@target/live");
    secure.set_redirect("down", plain.base_url() + "/@target/live", 307);
    secure.set_redirect("across", secure.base_url() + "/@target/live");

    // One starting address and what must come of it. Going down from https to http fails; https to
    // https and http up to https are followed.
    struct Case {
        std::string from;
        std::optional<std::string> body;  // absent: the request must fail
    };
    const Case cases[] = {
        {secure.base_url() + "/@down/live", std::nullopt},
        {secure.base_url() + "/@across/live", "secure page"},
        {plain.base_url() + "/@hop/live", "secure page"},
    };
    for (const auto& c : cases) {
        Request request;
        request.url = c.from;
        const auto response = send(request);
        if (c.body) {
            ASSERT_TRUE(response) << c.from << ": " << response.error().message;
            EXPECT_EQ(response.value().body, *c.body) << c.from;
        } else {
            // Either an error or a response other than 200 will do; what must not come back is the
            // plain page.
            EXPECT_FALSE(response && response.value().status == 200) << c.from;
        }
    }
    // The result alone would not show this: the request could have been sent and its answer thrown
    // away.
    EXPECT_EQ(plain.request_count("/@target/live"), 0) << "nothing went out in the clear";
}

TEST(HttpProxy, SocksSchemesCarryCredentialsAndHideThem)
{
    if (!test::SocksProxy::available()) {
        GTEST_SKIP() << "microsocks is not installed (scripts/setup installs it)";
    }
    // Has ":", "/", "@" and a space in it, each of which would break the proxy URL if it were not
    // percent-encoded.
    const std::string password = "s3cret:/@ x";
    test::SocksProxy socks("user", password);
    test::FakeVideoSite site;
    site.set_page("a", "via proxy");
    Request request;
    request.url = site.base_url() + "/@a/live";
    const auto proxy = [&](const std::string& scheme, const std::string& pass) {
        return scheme + "://user:" + text::percent_encode(pass) + "@127.0.0.1:" + std::to_string(socks.port());
    };

    for (const std::string scheme : {"socks5", "socks5h", "socks"}) {
        request.proxy = proxy(scheme, password);
        auto result = send(request);
        ASSERT_TRUE(result) << scheme << ": " << result.error().message;
        EXPECT_EQ(result.value().body, "via proxy");
    }
    // One request for each scheme. This number is the base for the last check, which must still
    // find 3.
    EXPECT_EQ(site.request_count("/@a/live"), 3);

    // A wrong password must be refused, and the error must show it neither as typed nor in its
    // percent-encoded form.
    request.proxy = proxy("socks5h", "not-" + password);
    auto rejected = send(request);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message.find("not-"), std::string::npos) << rejected.error().message;
    EXPECT_EQ(rejected.error().message.find(text::percent_encode("not-" + password)), std::string::npos);

    // An unreachable proxy fails the request. The count still at 3 shows that neither this request
    // nor the rejected one went to the site directly.
    request.proxy = "http://127.0.0.1:" + std::to_string(test::free_port());
    EXPECT_FALSE(send(request));
    EXPECT_EQ(site.request_count("/@a/live"), 3);
}

}  // namespace
}  // namespace orvella::http
