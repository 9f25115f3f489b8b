/*
 * Derives a machine's public names from its seed and converts the identity to and from its stored
 * JSON. The names all start from SHA-256 of the seed, so a new pairing key changes none of them.
 * The seed in turn is a hash of a fixed label and the machine's UUID text.
 */
#include "identity/device_identity.h"

#include <cctype>
#include <cstdio>

#include "base/base64.h"
#include "base/byte_order.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "identity/machine_uuid.h"
#include "wire/json_body.h"
#include "wire/wire_error.h"

namespace tessam {

std::string DeviceIdentity::id() const {
    const auto digest = Sha256::digest(seed);
    const std::uint64_t number = be::readU64(digest.data()) % 1'000'000'000'000ULL;
    // Twelve digits and the terminating zero; the modulo keeps the number within them. 12345
    // becomes "000000012345".
    char text[13];
    std::snprintf(text, sizeof text, "%012llu", static_cast<unsigned long long>(number));
    return std::string(text, 12);
}

std::string DeviceIdentity::displayID() const {
    const auto digits = id();
    return digits.substr(0, 3) + " " + digits.substr(3, 3) + " " + digits.substr(6, 3) + " " + digits.substr(9, 3);
}

std::string DeviceIdentity::fingerprint() const { return Sha256::hex(Sha256::digest(seed)); }

// 12 + 1 + 32 = 45 characters. LocalDirectory searches for the ID and hyphen at the front, so that
// order must stay.
std::string DeviceIdentity::serviceName() const { return id() + "-" + fingerprint().substr(0, 32); }

Bytes DeviceIdentity::encoded() const {
    nlohmann::ordered_json body;
    body["seed"] = Base64::encode(seed);
    body["pairingKey"] = Base64::encode(pairingKey);
    return JsonBody::dump(body);
}

std::optional<DeviceIdentity> DeviceIdentity::decode(ByteView json) {
    const auto body = JsonBody::object(json);
    if (!body) return std::nullopt;
    auto seed = JsonBody::bytes(*body, "seed");
    auto key = JsonBody::bytes(*body, "pairingKey");
    if (!seed || !key) return std::nullopt;
    return DeviceIdentity{std::move(*seed), std::move(*key)};
}

Bytes DeviceIdentity::hardwareSeed() { return hardwareSeed(&MachineUuid::read); }

Bytes DeviceIdentity::hardwareSeed(const PlatformUuidSource& source) {
    // An empty source counts as an unreadable UUID.
    const auto text = source ? source() : std::nullopt;
    if (!text || !Uuid::parse(*text)) throw WireError(WireError::invalidInvitation);
    return machineSeed(*text);
}

Bytes DeviceIdentity::machineSeed(std::string_view platformUUID) {
    std::string input(seedLabel);
    // Upper and lower case give the same seed. The cast matters because tolower is undefined for
    // negative char values.
    for (char c : platformUUID) input += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto digest = Sha256::digest(asBytes(input));
    return Bytes(digest.begin(), digest.end());
}

}  // namespace tessam
