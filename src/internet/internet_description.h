#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/uuid.h"

namespace tessam {

// One side's five connection descriptions (lane name -> SDP) with the room
// generation of the exchange and the host's device ID (both sides put the
// host's ID here).
struct InternetDescription {
    // The lane names a complete set holds, no more and no fewer.
    static constexpr const char* laneNames[] = {"main", "video", "program", "voice", "files"};
    static constexpr std::size_t maximumSdpBytes = 65'535;

    std::int64_t version = 1;
    Uuid generation;
    std::string hostID;
    std::map<std::string, std::string> descriptions;

    InternetDescription() = default;
    // Version 1; checks nothing.
    InternetDescription(Uuid generation, std::string hostID, std::map<std::string, std::string> descriptions)
        : generation(generation), hostID(std::move(hostID)), descriptions(std::move(descriptions)) {}

    // Version 1, a 12-digit host ID, exactly the five lanes, and each SDP at
    // most 65,535 bytes with a SHA-256 fingerprint line.
    bool isValid() const;

    nlohmann::ordered_json json() const;
    // Every key present with its type; throws SignalingError::unreadable.
    static InternetDescription decode(ByteView bytes);

    friend bool operator==(const InternetDescription&, const InternetDescription&) = default;
};

}  // namespace tessam
