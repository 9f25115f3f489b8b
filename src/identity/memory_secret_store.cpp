/*
 * Keeps secrets in a map and has admit decide, before each read or write, whether the access goes
 * through. The public methods take the mutex, and admit relies on its caller holding it.
 */
#include "identity/memory_secret_store.h"

#include "identity/vault_error.h"

namespace tessam {

void MemorySecretStore::admit(bool allowInteraction) {
    // Checked before the lock state, so a missing service fails even with interaction and stays
    // locked if it was.
    if (!available_) throw VaultError(VaultError::unavailable);
    if (locked_) {
        if (!allowInteraction) throw VaultError(VaultError::interactionNotAllowed);
        // Lasts beyond this access: silent ones pass too until setLocked(true).
        locked_ = false;  // the user unlocked it
    }
}

std::optional<Bytes> MemorySecretStore::read(const std::string& account, bool allowInteraction) {
    std::lock_guard lock(mutex_);
    admit(allowInteraction);
    auto it = items_.find(account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void MemorySecretStore::write(const std::string& account, ByteView data, bool allowInteraction) {
    std::lock_guard lock(mutex_);
    admit(allowInteraction);
    items_[account] = Bytes(data.begin(), data.end());
}

void MemorySecretStore::setLocked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

void MemorySecretStore::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

// Bypasses admit, so looking into a locked store does not unlock it.
std::optional<Bytes> MemorySecretStore::item(const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemorySecretStore::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace tessam
