// Secret Service (GNOME Keyring, KWallet and others) through libsecret.
#include "core/services/credentials.hpp"

#include <cstring>
#include <mutex>

#include <dlfcn.h>

// Declarations only: the library itself is opened on the first credential call.
#include <libsecret/secret.h>

namespace orvella {
namespace {

struct SecretApi {
    decltype(&secret_password_lookup_sync) lookup = nullptr;
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_password_free) free_secret = nullptr;
    decltype(&g_error_free) free_error = nullptr;
    // Why the library cannot be used; empty when every entry point was found.
    std::string failure;
};

// Points `entry` at the library's function `name`; false when it has none.
template <typename Function> bool bind(void* library, const char* name, Function& entry)
{
    void* found = ::dlsym(library, name);
    if (found == nullptr) {
        return false;
    }
    static_assert(sizeof(entry) == sizeof(found));
    std::memcpy(&entry, &found, sizeof(entry));
    return true;
}

SecretApi load_secret_api(const std::string& soname)
{
    SecretApi api;
    // Never closed: GLib's type system cannot be unloaded.
    void* library = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        api.failure = soname + " cannot be loaded" + (reason != nullptr ? std::string(": ") + reason : std::string());
        return api;
    }
    // g_error_free comes from GLib, found through libsecret's own dependencies.
    const bool complete = bind(library, "secret_password_lookup_sync", api.lookup) &&
                          bind(library, "secret_password_store_sync", api.store) &&
                          bind(library, "secret_password_clear_sync", api.clear) &&
                          bind(library, "secret_password_free", api.free_secret) &&
                          bind(library, "g_error_free", api.free_error);
    if (!complete) {
        api = SecretApi{};
        api.failure = soname + " lacks an entry point of the password API";
    }
    return api;
}

Error unavailable(const SecretApi& api)
{
    return Error{"Secret Service: " + api.failure, std::make_error_code(std::errc::function_not_supported)};
}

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

Error take_error(const SecretApi& api, const char* what, GError* error)
{
    std::string message = std::string("Secret Service: ") + what;
    if (error != nullptr) {
        message += ": ";
        message += error->message;
        api.free_error(error);
    }
    return Error{std::move(message), std::make_error_code(std::errc::io_error)};
}

class SecretServiceStore final : public CredentialStore {
public:
    SecretServiceStore(std::string service, std::string library)
        : service_(std::move(service)), library_(std::move(library))
    {
    }

    Result<std::optional<std::string>> get(std::string_view account) override
    {
        const SecretApi& api = this->api();
        if (!api.failure.empty()) {
            return unavailable(api);
        }
        const std::string name(account);
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        gchar* secret = api.lookup(schema(), nullptr, &error, "service", service_.c_str(), "account", name.c_str(),
                                   static_cast<char*>(nullptr));
        if (error != nullptr) {
            return take_error(api, "cannot read the entry", error);
        }
        if (secret == nullptr) {
            return std::optional<std::string>{};
        }
        std::optional<std::string> value{std::string(secret)};
        // Wipes the copy that libsecret handed out.
        api.free_secret(secret);
        return value;
    }

    Status set(std::string_view account, std::string_view secret) override
    {
        const SecretApi& api = this->api();
        if (!api.failure.empty()) {
            return unavailable(api);
        }
        const std::string name(account);
        const std::string text(secret);
        const std::string label = service_ + " " + name;
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        const gboolean stored =
            api.store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error, "service",
                      service_.c_str(), "account", name.c_str(), static_cast<char*>(nullptr));
        if (stored == FALSE || error != nullptr) {
            return take_error(api, "cannot store the entry", error);
        }
        return Ok{};
    }

    Status remove(std::string_view account) override
    {
        const SecretApi& api = this->api();
        if (!api.failure.empty()) {
            return unavailable(api);
        }
        const std::string name(account);
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        // FALSE without an error only means that there was nothing to remove.
        api.clear(schema(), nullptr, &error, "service", service_.c_str(), "account", name.c_str(),
                  static_cast<char*>(nullptr));
        if (error != nullptr) {
            return take_error(api, "cannot remove the entry", error);
        }
        return Ok{};
    }

private:
    // Opened on the first call rather than linked: a desktop without
    // libsecret still starts (only the keyring fails), and a run without a
    // proxy password never loads GIO and GObject.
    const SecretApi& api()
    {
        std::call_once(loaded_, [this] { api_ = load_secret_api(library_); });
        return api_;
    }

    const std::string service_;
    const std::string library_;
    std::once_flag loaded_;
    SecretApi api_;
    // A get never overlaps a set of the same entry: a reader sees the old or the new secret.
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(std::string service, std::string library)
{
    return std::make_shared<SecretServiceStore>(std::move(service), std::move(library));
}

std::shared_ptr<CredentialStore> make_platform_credential_store(std::string service)
{
    return make_secret_service_store(std::move(service), "libsecret-1.so.0");
}

}  // namespace orvella
