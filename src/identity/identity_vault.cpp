/*
 * Decides when a stored identity is reused and when a new one is made, on top of a store that
 * knows only accounts and bytes. Each load derives the seed afresh and compares it with the stored
 * one, so an item copied from another machine is not accepted. All store access goes through the
 * private read and write, which take the process-wide lock for one access at a time.
 */
#include "identity/identity_vault.h"

#include <mutex>

#include "base/text.h"
#include "identity/secret_service_store.h"
#include "identity/vault_error.h"
#include "wire/invitation.h"
#include "wire/wire_error.h"

namespace tessam {
namespace {

// One for the whole process: a silent access never runs beside an interactive
// one, so a prompt that is waiting for the user holds every other access back.
std::mutex& interactionLock() {
    // Created on first use, which the language makes thread-safe.
    static std::mutex lock;
    return lock;
}

constexpr std::size_t idLength = 12;

std::string peerAccount(std::string_view id) { return std::string(IdentityVault::peerAccountPrefix) + std::string(id); }

}  // namespace

IdentityVault::IdentityVault()
    : IdentityVault(std::make_shared<SecretServiceStore>(std::string(service)),
                    [] { return DeviceIdentity::hardwareSeed(); }) {}

IdentityVault::IdentityVault(std::shared_ptr<SecretStore> store, SeedSource seedSource)
    : store_(std::move(store)), seedSource_(std::move(seedSource)) {}

std::optional<Bytes> IdentityVault::read(const std::string& account, bool allowInteraction) {
    // The mutex is not recursive: neither read nor write may be called with it held.
    std::lock_guard lock(interactionLock());
    return store_->read(account, allowInteraction);
}

void IdentityVault::write(const std::string& account, ByteView data, bool allowInteraction) {
    std::lock_guard lock(interactionLock());
    store_->write(account, data, allowInteraction);
}

DeviceIdentity IdentityVault::load(bool allowInteraction) {
    // Comes before any store access, so a machine without a usable seed fails without a prompt or
    // a write.
    const Bytes seed = seedSource_();
    if (seed.size() != DeviceIdentity::seedSize) throw WireError(WireError::invalidInvitation);

    if (const auto stored = read(std::string(deviceAccount), allowInteraction)) {
        auto identity = DeviceIdentity::decode(*stored);
        if (!identity) throw VaultError(VaultError::undecodable);
        // A short seed or key would make a guessable TLS key: such an item is
        // treated like one of another machine.
        if (identity->seed == seed && identity->isComplete()) return std::move(*identity);
    }
    // Reached with no item, or with one that is foreign or incomplete. A silent load leaves it in
    // place.
    if (!allowInteraction) throw VaultError(VaultError::interactionNotAllowed);

    DeviceIdentity identity{seed, Invitation::randomSecret()};
    // Stored before it is returned: if the write throws, no caller ever sees a key that was not
    // kept.
    write(std::string(deviceAccount), identity.encoded(), true);
    return identity;
}

void IdentityVault::forgetPairings(DeviceIdentity& identity) {
    identity.pairingKey = Invitation::randomSecret();
    write(std::string(deviceAccount), identity.encoded(), false);
}

void IdentityVault::remember(std::string_view id, ByteView key) {
    if (!Text::isAsciiDigits(id, idLength) || key.size() != DeviceIdentity::keySize)
        throw WireError(WireError::invalidInvitation);
    write(peerAccount(id), key, false);
}

std::optional<Bytes> IdentityVault::rememberedKey(std::string_view id) {
    if (!Text::isAsciiDigits(id, idLength)) return std::nullopt;
    // A locked store throws here instead of giving none, so callers can tell "not remembered" from
    // "could not look".
    auto key = read(peerAccount(id), false);
    if (!key || key->size() != DeviceIdentity::keySize) return std::nullopt;
    return key;
}

}  // namespace tessam
