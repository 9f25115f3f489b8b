#pragma once

#include <optional>
#include <string>
#include <vector>

#include "controller/tessam.h"
#include "identity/device_identity.h"
#include "wire/pairing_offer.h"

namespace tessam {

// The other computer's pairing offer, announcing `features` (none: an offer
// from a version that sends no list).
inline Packet scriptedPairing(std::optional<std::vector<std::string>> features = Tessam::capabilities()) {
    DeviceIdentity identity{DeviceIdentity::machineSeed("c1c2c3d4-0000-4111-8222-333344445555"), Bytes(32, 0x5A)};
    PairingOffer offer{identity.id(), identity.pairingKey, std::move(features)};
    return Packet(PacketKind::pairing, 0, offer.encoded());
}

inline Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Packet bytesPacket(PacketKind kind, Bytes payload) { return Packet(kind, 0, SharedBytes(std::move(payload))); }

}  // namespace tessam
