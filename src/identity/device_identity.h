#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tessam {

// This machine's fixed identity: a seed derived from the machine's UUID, from
// which the twelve-digit device ID follows, and the 32-byte pairing key that a
// peer must know to call by ID. Loading and storing it is IdentityVault's job.
struct DeviceIdentity {
    static constexpr std::size_t seedSize = 32;
    static constexpr std::size_t keySize = 32;
    static constexpr std::string_view seedLabel = "tessam.nimbrel.remote.hardware.v1:";

    // Gives the machine's UUID text (8-4-4-4-12 hexadecimal), or none when it
    // cannot be read.
    using PlatformUuidSource = std::function<std::optional<std::string>()>;

    Bytes seed;
    Bytes pairingKey;

    // The first 8 bytes of SHA-256(seed), big-endian, modulo 10^12, as exactly
    // 12 decimal digits (leading zeros kept).
    std::string id() const;
    // `id` as "ddd ddd ddd ddd".
    std::string displayID() const;
    // SHA-256(seed) as 64 lower-case hexadecimal characters.
    std::string fingerprint() const;
    // The discovery instance name: `id`, "-", the first 32 characters of `fingerprint`.
    std::string serviceName() const;

    // Both fields are exactly 32 bytes.
    bool isComplete() const { return seed.size() == seedSize && pairingKey.size() == keySize; }

    // The stored form {"seed":"<base64>","pairingKey":"<base64>"}.
    Bytes encoded() const;
    // None unless both keys hold base64 strings; their lengths are not checked here.
    static std::optional<DeviceIdentity> decode(ByteView json);

    // The seed of this machine, from its machine UUID. Throws
    // WireError::invalidInvitation when the UUID cannot be read or is not an
    // 8-4-4-4-12 hexadecimal text; it never invents one.
    static Bytes hardwareSeed();
    static Bytes hardwareSeed(const PlatformUuidSource& source);

    // SHA-256 of the label followed by the lower-cased UUID text. Checks nothing.
    static Bytes machineSeed(std::string_view platformUUID);

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

}  // namespace tessam
