// The Windows Credential Manager: one generic credential per service and account.
#include "core/services/credentials.hpp"

#include <string>

#include <wincred.h>
#include <windows.h>

namespace orvella {
namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call measures, the second fills a string of
// that size. The length is passed explicitly because a string_view need not end in a null, so no
// terminator is counted. For example, the two bytes of "é" give a size of 1.
std::wstring wide(std::string_view text)
{
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

Error windows_error(const char* what, DWORD code)
{
    std::error_code ec(static_cast<int>(code), std::system_category());
    return Error{std::string("Credential Manager: ") + what + ": " + ec.message(), ec};
}

class CredentialManagerStore final : public CredentialStore {
public:
    explicit CredentialManagerStore(std::string service) : service_(std::move(service)) {}

    Result<std::optional<std::string>> get(std::string_view account) override
    {
        PCREDENTIALW credential = nullptr;
        // The temporary string from `target` lives until the call returns, which keeps the pointer
        // valid.
        if (!CredReadW(target(account).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            const DWORD code = GetLastError();
            // A missing entry is a successful answer without a value; other codes are errors.
            if (code == ERROR_NOT_FOUND) {
                return std::optional<std::string>{};
            }
            return windows_error("cannot read the entry", code);
        }
        // The blob holds the secret's UTF-8 bytes, as written by `set`.
        std::optional<std::string> secret{
            std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize)};
        // The secret is copied out first, because the buffer is zeroed and then released here.
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
        return secret;
    }

    Status set(std::string_view account, std::string_view secret) override
    {
        // CREDENTIALW takes non-const pointers and owns nothing, so these three locals must stay
        // alive and unchanged until CredWriteW returns.
        std::wstring name = target(account);
        std::wstring user = wide(account);
        std::string blob(secret);
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = name.data();
        credential.UserName = user.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        // The entry outlasts the logon session but stays on this computer instead of roaming with
        // the user.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&credential, 0)) {
            return windows_error("cannot store the entry", GetLastError());
        }
        return Ok{};
    }

    Status remove(std::string_view account) override
    {
        // Removing an entry that does not exist counts as success, so the call can be repeated.
        if (!CredDeleteW(target(account).c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD code = GetLastError();
            if (code != ERROR_NOT_FOUND) {
                return windows_error("cannot remove the entry", code);
            }
        }
        return Ok{};
    }

private:
    // One target per service and account, e.g. "proxy_password@Orvella".
    std::wstring target(std::string_view account) const { return wide(std::string(account) + "@" + service_); }

    const std::string service_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_platform_credential_store(std::string service)
{
    return std::make_shared<CredentialManagerStore>(std::move(service));
}

}  // namespace orvella
