/*
 * Looks the proxy password up in three places in turn: the copy held in memory, the remembered
 * answer of an earlier lookup, then the credential store. Changes of the entry run through
 * change_entry, whose counter makes an older remembered answer stale. A change that succeeds drops
 * the held copy; a failed removal holds an empty one instead, while a failed store leaves the
 * choice to the caller, who may follow it with hold_in_memory.
 */
#include "core/services/proxy_password_vault.hpp"

#include "core/base/config.hpp"
#include "core/services/logging.hpp"

namespace orvella {
namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logging::get_logger("proxy_password");
}

}  // namespace

ProxyPasswordVault::ProxyPasswordVault(std::shared_ptr<CredentialStore> credentials)
    : credentials_(credentials ? std::move(credentials) : make_platform_credential_store(std::string(config::APP_NAME)))
{
}

std::string ProxyPasswordVault::get(Lookup lookup, bool* unreadable)
{
    // Checked before the lookup lock is taken, so a held password is returned even while another
    // thread waits on an unlock prompt. A held empty password counts as well, which is how a
    // failed removal hides the old entry.
    if (auto held = in_memory_.get(PROXY_PASSWORD_ACCOUNT); held && held.value()) {
        return *held.value();
    }
    const std::lock_guard lookup_guard(lookup_mutex_);
    // Read before the store is asked. If this reads 4 and a change then raises the counter to 6,
    // the answer is remembered under 4 and the next lookup asks again.
    const std::uint64_t changes = entry_changes_.load();
    if (lookup == Lookup::remembered && remembered_ && remembered_->entry_changes == changes) {
        return remembered_->password.value_or("");
    }
    auto entry = credentials_->get(PROXY_PASSWORD_ACCOUNT);
    if (!entry) {
        // Not remembered: the store may be back at the next call.
        if (!warned_lookup_.exchange(true)) {
            log()->warn("The proxy password cannot be read from the credential store: {}", entry.error().message);
        }
        if (unreadable != nullptr) {
            *unreadable = true;
        }
        return {};
    }
    warned_lookup_ = false;
    if (lookup == Lookup::remembered && !entry.value()) {
        log()->warn("No proxy password was found in the credential store (a keyring left locked answers the same); "
                    "the live checks use the proxy without one until the Settings tab is opened or {} restarts",
                    config::APP_DISPLAY_NAME);
    }
    // An absent entry is remembered too, so the warning above is not repeated at every request.
    remembered_ = RememberedPassword{changes, entry.value()};
    return entry.value().value_or("");
}

Status ProxyPasswordVault::store(std::string_view password)
{
    auto stored = change_entry([&] { return credentials_->set(PROXY_PASSWORD_ACCOUNT, password); });
    if (stored) {
        stored_persistently();
    }
    return stored;
}

void ProxyPasswordVault::hold_in_memory(std::string_view password, const Error& why)
{
    log()->warn("The proxy password could not be saved in the credential store ({}); it is kept in memory "
                "until {} quits",
                why.message, config::APP_DISPLAY_NAME);
    hold(password);
}

void ProxyPasswordVault::remove()
{
    auto removed = change_entry([&] { return credentials_->remove(PROXY_PASSWORD_ACCOUNT); });
    if (removed) {
        stored_persistently();
        return;
    }
    // The old entry may still be there; this process must not use it.
    log()->warn("The proxy password could not be removed from the credential store: {}", removed.error().message);
    hold("");
}

bool ProxyPasswordVault::move_legacy(std::string_view password, const std::filesystem::path& file)
{
    if (legacy_move_failed_) {
        return false;
    }
    if (auto moved = store(password); !moved) {
        legacy_move_failed_ = true;
        if (!warned_legacy_move_.exchange(true)) {
            log()->warn("The proxy password in {} could not be moved to the credential store ({}); it stays there",
                        file.string(), moved.error().message);
        }
        return false;
    }
    return true;
}

void ProxyPasswordVault::hold(std::string_view password)
{
    (void)in_memory_.set(PROXY_PASSWORD_ACCOUNT, password);
    // get goes by in_memory_ and not by this flag, so the two must change together, here and in
    // stored_persistently.
    storage_unavailable_ = true;
}

void ProxyPasswordVault::stored_persistently()
{
    (void)in_memory_.remove(PROXY_PASSWORD_ACCOUNT);
    storage_unavailable_ = false;
}

}  // namespace orvella
