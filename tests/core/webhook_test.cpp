#include <gtest/gtest.h>

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/notify/webhook.hpp"
#include "support/local_server.hpp"
#include "support/temp_home.hpp"

namespace orvella::webhook {
namespace {

using namespace std::chrono_literals;

// Every request the server saw, and the status it answers with.
class Endpoint final {
public:
    explicit Endpoint(int status = 200)
    {
        server_.server().set_logger({});
        server_.server().Post(".*", [this, status](const httplib::Request& request, httplib::Response& response) {
            {
                const std::lock_guard guard(mutex_);
                seen_.push_back(test::record_request(request));
            }
            response.status = status;
            if (status == 302) {
                response.set_header("Location", redirect_to_);
            }
        });
    }

    void redirect_to(std::string url) { redirect_to_ = std::move(url); }
    [[nodiscard]] std::string url(const std::string& rest) const { return server_.root_url() + rest; }
    [[nodiscard]] std::vector<test::RecordedRequest> seen() const
    {
        const std::lock_guard guard(mutex_);
        return seen_;
    }

private:
    test::LocalHttpServer server_;
    mutable std::mutex mutex_;
    std::vector<test::RecordedRequest> seen_;
    std::string redirect_to_;
};

TEST(Webhook, PostsTheDocumentAsJsonToTheWholeAddress)
{
    Endpoint endpoint;
    const Json document = {{"event", "recording_saved"}, {"title", "Tom & Jerry \u00e9"}};

    const Status sent = post(endpoint.url("/hooks/abc123?token=s3cr3t"), document);

    ASSERT_TRUE(sent) << sent.error().message;
    const auto seen = endpoint.seen();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].path, "/hooks/abc123");
    EXPECT_EQ(seen[0].param("token"), "s3cr3t");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(Json::parse(seen[0].body), document);
}

TEST(Webhook, AnErrorStatusIsAFailureWithoutTheAddress)
{
    Endpoint endpoint(500);
    const Status sent = post(endpoint.url("/hooks/abc123"), Json::object());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "the server answered HTTP 500");
}

TEST(Webhook, ARedirectIsNotFollowed)
{
    Endpoint elsewhere;
    Endpoint endpoint(302);
    endpoint.redirect_to(elsewhere.url("/stolen"));
    const Status sent = post(endpoint.url("/hooks/abc123"), Json::object());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "the server answered HTTP 302");
    EXPECT_TRUE(elsewhere.seen().empty());
}

TEST(Webhook, GoesDirectlyEvenWhenTheEnvironmentNamesAProxy)
{
    Endpoint endpoint;
    test::LocalHttpServer proxy;
    int proxied = 0;
    proxy.server().set_logger({});
    proxy.server().set_pre_routing_handler([&](const httplib::Request&, httplib::Response& response) {
        ++proxied;
        response.status = 502;
        return httplib::Server::HandlerResponse::Handled;
    });
    const test::ScopedEnv lower("http_proxy", proxy.root_url());
    const test::ScopedEnv upper("HTTP_PROXY", proxy.root_url());
    const test::ScopedEnv all("ALL_PROXY", proxy.root_url());

    const Status sent = post(endpoint.url("/hooks/abc123"), Json::object());

    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(endpoint.seen().size(), 1U);
    EXPECT_EQ(proxied, 0);
}

TEST(Webhook, GivesUpAfterItsTimeOut)
{
    test::LocalHttpServer slow;
    slow.server().set_logger({});
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    slow.server().Post(".*", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock guard(mutex);
        released.wait_for(guard, 10s, [&] { return done; });
        response.status = 200;
    });

    const Status sent = post(slow.root_url() + "/hooks/s3cr3t-token", Json::object(), 300ms);
    {
        const std::lock_guard guard(mutex);
        done = true;
    }
    released.notify_all();

    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message.find("s3cr3t-token"), std::string::npos) << sent.error().message;
}

struct UrlCase {
    const char* url;
    bool accepted;
    const char* redacted;
};

class WebhookAddress : public ::testing::TestWithParam<UrlCase> {};

TEST_P(WebhookAddress, IsCheckedAndShownWithoutItsSecrets)
{
    const UrlCase& c = GetParam();
    const Status checked = check_url(c.url);
    EXPECT_EQ(checked.ok(), c.accepted) << (checked ? "" : checked.error().message);
    if (!checked && *c.url != '\0') {
        EXPECT_EQ(checked.error().message.find(c.url), std::string::npos);
    }
    EXPECT_EQ(redacted_url(c.url), c.redacted);
}

INSTANTIATE_TEST_SUITE_P(
    Webhook, WebhookAddress,
    ::testing::Values(UrlCase{"https://ntfy.sh/my-secret-topic", true, "https://ntfy.sh/***"},
                      UrlCase{"https://gotify.example/message?token=AbCdEf123", true, "https://gotify.example/***"},
                      UrlCase{"https://user:pa55word@hooks.example:8443/", true, "https://***@hooks.example:8443/"},
                      UrlCase{"HTTP://Example.COM", true, "http://example.com/"},
                      UrlCase{"http://example.com/#fragment-secret", true, "http://example.com/***"},
                      UrlCase{"ftp://files.example/upload", false, "ftp://files.example/***"},
                      UrlCase{"file:///etc/passwd", false, "***"}, UrlCase{"javascript:alert(1)", false, "***"},
                      UrlCase{"https://host.example/a b", false, "***"},
                      UrlCase{"https://host.example/a\nHost: evil", false, "***"},
                      UrlCase{"not an address", false, "***"}, UrlCase{"", false, "***"}));

TEST(Webhook, RedactsEverySecretPartFromAText)
{
    const std::string url = "https://bot:pa%24%24word@hooks.example/services/T0001/XXXXsecretXXXX?token=q-s3cr3t&v=1";
    const std::string text = "POST " + url +
                             " failed; token q-s3cr3t, password pa$$word, path XXXXsecretXXXX, "
                             "user bot, api v1";

    const std::string redacted = redact(text, url);

    for (const char* secret : {"q-s3cr3t", "pa$$word", "pa%24%24word", "XXXXsecretXXXX", "T0001"}) {
        EXPECT_EQ(redacted.find(secret), std::string::npos) << secret << " in " << redacted;
    }
    EXPECT_NE(redacted.find("POST https://***@hooks.example/*** failed"), std::string::npos) << redacted;
    // Short words are no secret: the message stays readable.
    EXPECT_NE(redacted.find("api v1"), std::string::npos) << redacted;
}

}  // namespace
}  // namespace orvella::webhook
