#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/ice_candidate.h"

namespace tessam::rtc {

// Who starts the DTLS handshake: "active" is the client, "passive" the
// server, "actpass" leaves the choice to the answer.
enum class DtlsSetup { actpass, active, passive };

// The one application section of a description that carries data channels:
// ICE credentials and candidates, the DTLS fingerprint and role, and the SCTP
// port and message size. Reads what browser-grade peers write and writes
// what they read; everything else in a description is ignored.
struct SessionDescription {
    static constexpr std::uint16_t defaultSctpPort = 5000;
    static constexpr std::uint64_t defaultMaxMessageSize = 65'536;  // when a peer names none
    static constexpr std::uint64_t largestMessage = 2'000'013;
    static constexpr std::size_t maximumCandidates = 25;  // what the ICE agent keeps
    // The SCTP packet every peer reads: it fits a path of 1,280 bytes with
    // DTLS, UDP and IPv6 around it.
    static constexpr std::uint32_t standardPacket = 1184;
    static constexpr std::uint32_t maximumPacket = 16'384;  // DTLS carries no larger record

    std::uint64_t sessionId = 0;
    std::string mid = "0";
    std::string iceUfrag;
    std::string icePwd;
    std::string fingerprint;  // SHA-256, upper-case hex pairs joined by ':'
    std::optional<DtlsSetup> setup;
    std::uint16_t sctpPort = defaultSctpPort;
    std::uint64_t maxMessageSize = largestMessage;
    // The largest SCTP packet (one DTLS record) the writer reads; peers that
    // name none read the standard size only.
    std::uint32_t largestPacket = standardPacket;
    std::vector<IceCandidate> candidates;

    // CRLF lines; the session id must be set.
    std::string write() const;
    // None when the application section, the ICE credentials or a SHA-256
    // fingerprint is missing or malformed.
    static std::optional<SessionDescription> parse(std::string_view sdp);
};

}  // namespace tessam::rtc
