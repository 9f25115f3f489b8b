/*
 * Supplies the LAN tests with links, keys and packets that are ready to use. makeHost and
 * makeGuest build the two ends of a session from a key; a test passes the same key to both so they
 * can connect, and each takes the timings of fastEnvironment unless it is given another
 * environment. The remaining helpers make pairing packets and turn keys into text for command
 * lines.
 */
#pragma once

#include <memory>
#include <string>

#include "base/manual_clock.h"
#include "base/secure_random.h"
#include "lan/lan_link.h"
#include "wire/pairing_offer.h"

namespace tessam::test {

inline Bytes randomKey() {
    auto key = SecureRandom::key();
    return Bytes(key->begin(), key->end());
}

// Deadlines short enough for a test; the clock decides the stall checks.
inline LANLinkEnvironment fastEnvironment(std::shared_ptr<const Clock> clock = SystemClock::shared()) {
    LANLinkEnvironment environment;
    environment.clock = std::move(clock);
    // Repeat intervals are tiny next to the deadlines: 5 / 0.05 leaves room for about 100
    // connection retries within the TLS deadline.
    environment.timing.keepAliveInterval = 0.05;
    environment.timing.tlsDeadline = 5;
    environment.timing.approvalDeadline = 20;
    environment.timing.sideLinkSetupDeadline = 5;
    environment.timing.bindRetryDelay = 0.02;
    environment.timing.connectRetryDelay = 0.05;
    return environment;
}

// The same digits as in makeHost's display name, without the spaces. Change both together.
inline const char* hostID() { return "123456789012"; }

inline std::shared_ptr<LANLink> makeHost(const Bytes& key, LANLinkEnvironment environment = fastEnvironment()) {
    return LANLink::create(LANLink::Role::host, key, "123 456 789 012 · Anfitrión", std::nullopt, hostID(), LANLinkKind::session,
                           std::move(environment));
}

inline std::shared_ptr<LANLink> makeGuest(const Bytes& key, LANLinkEnvironment environment = fastEnvironment(),
                                          std::string expectedHost = "") {
    return LANLink::create(LANLink::Role::guest, key, "210 987 654 321 · Invitado", std::nullopt,
                           std::move(expectedHost), LANLinkKind::session, std::move(environment));
}

// Each call draws a new key, so two offers with the same id still differ. A nullopt leaves the
// feature list unset, which is not the same as an empty list.
inline Packet pairing(const std::string& id, std::optional<std::vector<std::string>> features) {
    PairingOffer offer;
    offer.id = id;
    offer.key = randomKey();
    offer.features = std::move(features);
    return Packet(PacketKind::pairing, 0, SharedBytes(offer.encoded()));
}

inline std::vector<std::string> allFeatures() {
    return {"screen-switch-v1", "quality-v1", "video-efficient-v1", "voice-channel-v1",
            "files-v1",         "cursor-v1",  "recording-v1",       "recording-clock-v1"};
}

// Lower-case hexadecimal, as openssl's -psk option takes a key.
inline std::string hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        // High half first, and always two digits, so leading zeros survive: 0x0a gives "0a".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace tessam::test
