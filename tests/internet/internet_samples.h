/*
 * Builds sample invitations and descriptions for tests; the values are the same on each run except
 * a generation that the caller leaves to chance.
 */
#pragma once

#include <map>
#include <string>

#include "base/base64.h"
#include "base/uuid.h"
#include "internet/internet_description.h"
#include "internet/internet_invitation.h"

namespace tessam::internettest {

// Additions wrap at 256: a start of 0xF1 gives 241, then 14. As the step is odd, the 32 bytes all
// differ, so a shifted or swapped byte shows.
inline Bytes patternBytes(std::uint8_t start) {
    Bytes bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(start + i * 29);
    return bytes;
}

inline InternetInvitation sampleInvitation(std::string endpoint = "https://rendezvous.example.org/remote-tessam/api.php") {
    return {std::move(endpoint), "0123456789abcdef0123456789abcdef", Base64::encodeUrl(patternBytes(0xF1)),
            patternBytes(7), "123456789012"};
}

// The lane's name goes into the text, so descriptions swapped between lanes do not compare equal.
inline std::string sampleSdp(const std::string& lane) {
    return "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
           "a=mid:" + lane + "\r\na=fingerprint:sha-256 AB:CD:EF\r\n";
}

inline std::map<std::string, std::string> sampleLanes() {
    std::map<std::string, std::string> lanes;
    for (const char* lane : InternetDescription::laneNames) lanes[lane] = sampleSdp(lane);
    return lanes;
}

inline InternetDescription sampleDescription(Uuid generation = Uuid::random(), std::string hostID = "123456789012") {
    return {generation, std::move(hostID), sampleLanes()};
}

}  // namespace tessam::internettest
