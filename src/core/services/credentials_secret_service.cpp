// Secret Service (GNOME Keyring, KWallet and others) through libsecret.
#include "core/services/credentials.hpp"

#if !defined(_WIN32) && !defined(__APPLE__)

#include <libsecret/secret.h>

namespace orvella {
namespace {

const SecretSchema* schema()
{
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "app.orvella.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = SecretSchemaAttribute{"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = SecretSchemaAttribute{"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

Error take_error(const char* what, GError* error)
{
    std::string message = std::string("Secret Service: ") + what;
    if (error != nullptr) {
        message += ": ";
        message += error->message;
        g_error_free(error);
    }
    return Error{std::move(message), std::make_error_code(std::errc::io_error)};
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

    Result<std::optional<std::string>> get(std::string_view account) override
    {
        const std::string name(account);
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                                    name.c_str(), static_cast<char*>(nullptr));
        if (error != nullptr) {
            return take_error("cannot read the entry", error);
        }
        if (secret == nullptr) {
            return std::optional<std::string>{};
        }
        std::optional<std::string> value{std::string(secret)};
        // Wipes the copy that libsecret handed out.
        secret_password_free(secret);
        return value;
    }

    Status set(std::string_view account, std::string_view secret) override
    {
        const std::string name(account);
        const std::string text(secret);
        const std::string label = service_ + " " + name;
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                           text.c_str(), nullptr, &error, "service", service_.c_str(),
                                                           "account", name.c_str(), static_cast<char*>(nullptr));
        if (stored == FALSE || error != nullptr) {
            return take_error("cannot store the entry", error);
        }
        return Ok{};
    }

    Status remove(std::string_view account) override
    {
        const std::string name(account);
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        // FALSE without an error only means that there was nothing to remove.
        secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", name.c_str(),
                                   static_cast<char*>(nullptr));
        if (error != nullptr) {
            return take_error("cannot remove the entry", error);
        }
        return Ok{};
    }

private:
    const std::string service_;
    // A get never overlaps a set of the same entry: a reader sees the old or the new secret.
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_platform_credential_store(std::string service)
{
    return std::make_shared<SecretServiceStore>(std::move(service));
}

}  // namespace orvella

#endif
