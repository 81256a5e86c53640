/*
 * Keeps secrets in a map, with one mutex held through each call. get returns a copy made under the
 * lock, so a later set or remove does not alter what a caller already holds. An empty secret stays
 * distinct from an absent one.
 */
#include "core/services/credentials.hpp"

namespace orvella {

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string_view account)
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(account);
    if (it == entries_.end()) {
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{it->second};
}

Status MemoryCredentialStore::set(std::string_view account, std::string_view secret)
{
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(account), std::string(secret));
    return Ok{};
}

Status MemoryCredentialStore::remove(std::string_view account)
{
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(account); it != entries_.end()) {
        entries_.erase(it);
    }
    return Ok{};
}

}  // namespace orvella
