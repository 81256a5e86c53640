// The macOS keychain: one generic password item per service and account.
#include "core/services/credentials.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <type_traits>

namespace orvella {
namespace {

struct CfRelease {
    void operator()(CFTypeRef ref) const
    {
        if (ref != nullptr) {
            CFRelease(ref);
        }
    }
};
// Owns one reference and releases it at the end of scope, so it may only wrap what a Create or
// Copy function returned. The Ref types are already pointers, while unique_ptr wants the pointee,
// hence remove_pointer_t.
template <class T> using CfPtr = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

// The length is passed along, so `text` needs no terminating zero.
CfPtr<CFStringRef> cf_string(std::string_view text)
{
    return CfPtr<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                      static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// Joins the failed action and the system's reason, as in "Keychain: cannot read the entry:
// reason". The reason is left out when the system has none or its text does not fit the buffer.
Error keychain_error(const char* what, OSStatus status)
{
    std::string message = std::string("Keychain: ") + what;
    CfPtr<CFStringRef> reason(SecCopyErrorMessageString(status, nullptr));
    if (reason) {
        char buffer[512];
        if (CFStringGetCString(reason.get(), buffer, sizeof buffer, kCFStringEncodingUTF8)) {
            message += ": ";
            message += buffer;
        }
    }
    return Error{std::move(message), std::make_error_code(std::errc::io_error)};
}

class KeychainStore final : public CredentialStore {
public:
    explicit KeychainStore(std::string service) : service_(std::move(service)) {}

    Result<std::optional<std::string>> get(std::string_view account) override
    {
        auto query = base_query(account);
        // Asks for the secret's bytes themselves; with the limit of one match below, the result is
        // a single CFData and not an array.
        CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
        CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
        CFTypeRef found = nullptr;
        const OSStatus status = SecItemCopyMatching(query.get(), &found);
        // A missing entry is an answer, not a failure, so it must be told apart before the general
        // check.
        if (status == errSecItemNotFound) {
            return std::optional<std::string>{};
        }
        if (status != errSecSuccess) {
            return keychain_error("cannot read the entry", status);
        }
        // The search hands over a reference that the caller must release. The bytes are copied out
        // by length before that happens, so a zero byte does not cut the secret short.
        CfPtr<CFDataRef> data(static_cast<CFDataRef>(found));
        return std::optional<std::string>{std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                                                      static_cast<std::size_t>(CFDataGetLength(data.get())))};
    }

    Status set(std::string_view account, std::string_view secret) override
    {
        CfPtr<CFDataRef> data(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(secret.data()), static_cast<CFIndex>(secret.size())));
        auto query = base_query(account);
        CfPtr<CFMutableDictionaryRef> change(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(change.get(), kSecValueData, data.get());
        // Update comes first, because adding an item that already exists fails as a duplicate. The
        // query picks the item and `change` holds only the new value.
        OSStatus status = SecItemUpdate(query.get(), change.get());
        if (status == errSecItemNotFound) {
            // With the secret added, the same dictionary describes the new item: its class,
            // service and account are what later queries match.
            CFDictionarySetValue(query.get(), kSecValueData, data.get());
            status = SecItemAdd(query.get(), nullptr);
        }
        if (status != errSecSuccess) {
            return keychain_error("cannot store the entry", status);
        }
        return Ok{};
    }

    Status remove(std::string_view account) override
    {
        auto query = base_query(account);
        const OSStatus status = SecItemDelete(query.get());
        if (status != errSecSuccess && status != errSecItemNotFound) {
            return keychain_error("cannot remove the entry", status);
        }
        return Ok{};
    }

private:
    // The class, service and account that together pick out one item. Each call builds a new
    // dictionary, so callers can add their own keys without affecting one another. The dictionary
    // retains its values, which lets `service` and `name` be released on return.
    CfPtr<CFMutableDictionaryRef> base_query(std::string_view account) const
    {
        CfPtr<CFMutableDictionaryRef> query(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        auto service = cf_string(service_);
        auto name = cf_string(account);
        CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
        CFDictionarySetValue(query.get(), kSecAttrService, service.get());
        CFDictionarySetValue(query.get(), kSecAttrAccount, name.get());
        return query;
    }

    const std::string service_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_platform_credential_store(std::string service)
{
    return std::make_shared<KeychainStore>(std::move(service));
}

}  // namespace orvella
