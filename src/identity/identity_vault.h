#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "identity/device_identity.h"
#include "identity/secret_store.h"

namespace tessam {

// This machine's identity and the pairing keys of remembered peers, kept in a
// SecretStore under one service: "device-v1" holds the identity's JSON form,
// "peer-<ID>" a peer's raw 32-byte key. Only `load(true)` may ask the user;
// everything else is silent and fails with VaultError::interactionNotAllowed
// where the store would have to ask. Every store access in the process runs
// under one lock. Call it from a background thread, never the main thread.
class IdentityVault {
public:
    static constexpr std::string_view service = "tessam.nimbrel.remote.lan.identity.v1";
    static constexpr std::string_view deviceAccount = "device-v1";
    static constexpr std::string_view peerAccountPrefix = "peer-";

    // Gives this machine's seed; throws like DeviceIdentity::hardwareSeed.
    using SeedSource = std::function<Bytes()>;

    // The store of the system (the Secret Service under `service`) and this machine's seed.
    IdentityVault();
    IdentityVault(std::shared_ptr<SecretStore> store, SeedSource seedSource);

    // The stored identity when it is this machine's and whole (32-byte seed and
    // key). Otherwise, with interaction, a new identity with a new key is
    // stored and returned; without it, VaultError::interactionNotAllowed.
    // An item that is not an identity's JSON throws VaultError::undecodable and
    // stays as it is. Throws WireError::invalidInvitation when the seed or a
    // random key cannot be had.
    DeviceIdentity load(bool allowInteraction);

    // Gives `identity` a new pairing key and stores it silently. The ID does
    // not change; peers' keys stay. When the key cannot be made nothing
    // changes; when storing fails the value keeps the new key and it throws.
    void forgetPairings(DeviceIdentity& identity);

    // Stores a peer's key silently, replacing an earlier one for that ID.
    // Throws WireError::invalidInvitation unless the ID is twelve ASCII digits
    // and the key 32 bytes.
    void remember(std::string_view id, ByteView key);

    // The stored key of that peer, read silently; none when nothing usable is
    // stored (no item, a key of another length, or an ID that is not twelve
    // ASCII digits).
    std::optional<Bytes> rememberedKey(std::string_view id);

private:
    std::optional<Bytes> read(const std::string& account, bool allowInteraction);
    void write(const std::string& account, ByteView data, bool allowInteraction);

    std::shared_ptr<SecretStore> store_;
    SeedSource seedSource_;
};

}  // namespace tessam
