#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace orvella {

// The operating system's store for secrets: one entry per account under the
// service name given at creation. Every call is synchronous and may be made
// from any thread; failures come back as errors, never as exceptions.
class CredentialStore {
public:
    CredentialStore() = default;
    virtual ~CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // The stored secret, or absent when there is no entry.
    virtual Result<std::optional<std::string>> get(std::string_view account) = 0;
    // Creates or replaces the entry.
    virtual Status set(std::string_view account, std::string_view secret) = 0;
    // Removes the entry; a missing entry is not an error.
    virtual Status remove(std::string_view account) = 0;
};

// Keeps secrets for the life of the process only: the stand-in when the
// platform's store cannot be reached.
class MemoryCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view account) override;
    Status set(std::string_view account, std::string_view secret) override;
    Status remove(std::string_view account) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_;
};

// The platform's store for `service`: the Secret Service on Linux, the
// Keychain on macOS, the Credential Manager on Windows.
std::shared_ptr<CredentialStore> make_platform_credential_store(std::string service);

#if !defined(_WIN32) && !defined(__APPLE__)
// The Secret Service store with libsecret opened from `library` at its first
// call; every call fails with that reason when the library cannot be opened.
std::shared_ptr<CredentialStore> make_secret_service_store(std::string service, std::string library);
#endif

}  // namespace orvella
