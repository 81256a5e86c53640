/*
 * Holds two credential stores, one in memory and one of the platform, to the same contract by
 * running each test once per provider. The fixture builds a store on a service name derived from
 * the running test, the tests write and read through it, and the teardown removes what they left.
 * The remaining tests cover failure: a helper program runs where no provider can be reached and
 * its printed lines are checked, and a store is asked to load a library that does not exist.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/services/credentials.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Carries a factory rather than a finished store, because a test may need a second store under
// another service name.
struct Provider {
    const char* name;
    std::function<std::shared_ptr<CredentialStore>(const std::string& service)> make;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const Provider& p, std::ostream* os)
{
    *os << p.name;
}

class CredentialStoreContract : public ::testing::TestWithParam<Provider> {
protected:
    void SetUp() override
    {
        // Only the private keyring of scripts/with-keyring: never the user's own.
        if (std::string(GetParam().name) == "SecretService" && std::getenv("ORVELLA_KEYRING_PASSWORD") == nullptr) {
            // FAIL returns from SetUp, so store_ stays null; GoogleTest then skips the test body
            // but still calls TearDown.
            FAIL() << "the Secret Service tests need a private keyring: run them inside scripts/with-keyring";
        }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        service_ = std::string("OrvellaTest-") + info->name();
        // The name of a parameterised test contains a slash: "SetGetReplaceRemove/Memory" gives
        // the service "OrvellaTest-SetGetReplaceRemove-Memory".
        for (char& c : service_) {
            if (c == '/') {
                c = '-';
            }
        }
        store_ = GetParam().make(service_);
    }
    void TearDown() override
    {
        // Null when SetUp gave up early. The results are ignored because a test may already have
        // removed these entries.
        if (store_) {
            (void)store_->remove("proxy_password");
            (void)store_->remove("other");
        }
    }

    // Reads from store_ and unwraps the result. A failed read also returns nullopt, just like a
    // missing entry, so the expectation inside is what tells the two apart.
    std::optional<std::string> get(const char* account)
    {
        auto got = store_->get(account);
        EXPECT_TRUE(got.ok()) << got.error().message;
        return got ? got.value() : std::nullopt;
    }

    std::string service_;
    std::shared_ptr<CredentialStore> store_;
};

TEST_P(CredentialStoreContract, SetGetReplaceRemove)
{
    EXPECT_EQ(get("proxy_password"), std::nullopt);

    // Secrets are kept byte for byte: spaces, URL-special and non-ASCII characters.
    for (const char* secret : {"hunter2", "  spaced out  ", "p@ss:w/rd%20#?", "p\xc3\xa4sswort \xe2\x98\x83"}) {
        SCOPED_TRACE(secret);
        // From the second pass on, this replaces the secret of the pass before.
        ASSERT_TRUE(store_->set("proxy_password", secret).ok());
        EXPECT_EQ(get("proxy_password"), std::optional<std::string>(secret));
    }

    ASSERT_TRUE(store_->remove("proxy_password").ok());
    EXPECT_EQ(get("proxy_password"), std::nullopt);
    // Removing what is not there is fine.
    EXPECT_TRUE(store_->remove("proxy_password").ok());
}

TEST_P(CredentialStoreContract, EntriesAreKeptApartByAccountAndService)
{
    ASSERT_TRUE(store_->set("proxy_password", "one").ok());
    ASSERT_TRUE(store_->set("other", "two").ok());
    // The memory factory ignores the name, so there the separation comes from the new object; the
    // platform factory is given the name.
    auto elsewhere = GetParam().make(service_ + "-elsewhere");

    EXPECT_EQ(get("proxy_password"), std::optional<std::string>("one"));
    EXPECT_EQ(get("other"), std::optional<std::string>("two"));
    // Read directly, since get() only looks into store_.
    auto foreign = elsewhere->get("proxy_password");
    ASSERT_TRUE(foreign.ok());
    EXPECT_EQ(foreign.value(), std::nullopt);

    ASSERT_TRUE(store_->remove("other").ok());
    EXPECT_EQ(get("proxy_password"), std::optional<std::string>("one"));
}

TEST_P(CredentialStoreContract, CallsFromManyThreadsAllSucceed)
{
    constexpr int threads = 4;
    constexpr int rounds = 10;
    std::vector<std::thread> workers;
    // One slot per thread, so no two threads write the same element and no lock is needed.
    std::array<int, threads> failures{};
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it; everything else is shared by
        // reference and outlives the threads, which are joined below.
        workers.emplace_back([&, t] {
            const std::string account = "thread-" + std::to_string(t);
            for (int i = 0; i < rounds; ++i) {
                const std::string secret = "s" + std::to_string(t) + "-" + std::to_string(i);
                if (!store_->set(account, secret).ok()) {
                    ++failures[t];
                }
                // Each thread has its own account, so it must read back exactly what it just
                // wrote: thread 2 in round 3 expects "s2-3".
                auto got = store_->get(account);
                if (!got.ok() || got.value() != std::optional<std::string>(secret)) {
                    ++failures[t];
                }
            }
            if (!store_->remove(account).ok()) {
                ++failures[t];
            }
        });
    }
    // The counters may be read only after every worker has ended.
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures, (std::array<int, threads>{}));
}

// The last argument turns the provider's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores. SetUp also compares against "SecretService".
INSTANTIATE_TEST_SUITE_P(
    Providers, CredentialStoreContract,
    ::testing::Values(Provider{"Memory", [](const std::string&) { return std::make_shared<MemoryCredentialStore>(); }},
                      Provider{"SecretService",
                               [](const std::string& service) { return make_platform_credential_store(service); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The platform store without a reachable provider: every call fails with a
// readable error, promptly, and nothing crashes.
struct Unreachable {
    const char* name;
    // Put in front of the helper's command line; the word CONF in it stands for the path of the
    // bus configuration.
    const char* command_prefix;
};

void PrintTo(const Unreachable& u, std::ostream* os)
{
    *os << u.name;
}

class UnreachableSecretService : public ::testing::TestWithParam<Unreachable> {};

// Returns the command's standard output followed by "exit=N", with -1 when it did not exit
// normally. If the pipe cannot be opened the text is empty, which fails the callers' checks.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 512> buffer{};
    // A line longer than 511 characters arrives in pieces, which are simply joined again.
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = ::pclose(pipe);
    output += "exit=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return output;
}

TEST_P(UnreachableSecretService, EveryCallReportsAnError)
{
    test::TempHome home;
    // Written for both environments, though only the prefix with CONF uses it. It names no service
    // folder, so the bus has nothing to start on demand.
    const auto config = home.path() / "bus.conf";
    // A session bus on which no Secret Service can be found or started.
    test::write_file(config, "<busconfig><type>session</type><listen>unix:tmpdir=" + home.path().string() +
                                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>");
    const std::string tool = std::string(ORVELLA_TEST_TOOLS_DIR) + "/credential_probe";
    std::string prefix = GetParam().command_prefix;
    if (auto at = prefix.find("CONF"); at != std::string::npos) {
        prefix.replace(at, 4, config.string());
    }

    const std::string output = run(prefix + " " + tool + " 2>/dev/null");

    EXPECT_THAT(output, HasSubstr("set: Secret Service: cannot store the entry: "));
    EXPECT_THAT(output, HasSubstr("get: Secret Service: cannot read the entry: "));
    EXPECT_THAT(output, HasSubstr("remove: Secret Service: cannot remove the entry: "));
    // The helper must end normally even though its three calls failed.
    EXPECT_THAT(output, HasSubstr("exit=0"));
}

// The library is opened at the first call; without it every call fails with
// the reason, and the caller falls back as for any unreachable store.
TEST(SecretServiceLibrary, EveryCallFailsWithTheReasonWhenItCannotBeOpened)
{
    auto store = make_secret_service_store("OrvellaTest-NoLibrary", "libsecret-orvella-absent.so.0");
    // Generic because the calls return different result types; a success becomes "ok", which
    // cannot match the expected prefix.
    const auto failure = [](const auto& result) { return result ? std::string("ok") : result.error().message; };

    const std::string expected = "Secret Service: libsecret-orvella-absent.so.0 cannot be loaded: ";
    EXPECT_THAT(failure(store->get("proxy_password")), StartsWith(expected));
    EXPECT_THAT(failure(store->set("proxy_password", "secret")), StartsWith(expected));
    EXPECT_THAT(failure(store->remove("proxy_password")), StartsWith(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, UnreachableSecretService,
    ::testing::Values(
        Unreachable{"NoSessionBus",
                    "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
        Unreachable{"BusWithoutProvider", "dbus-run-session --config-file=CONF --"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvella
