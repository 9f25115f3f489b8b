/*
 * Accepts a set of lane descriptions only if it has version 1, a 12-digit host ID and, for each
 * lane, a description within the size cap that names a SHA-256 fingerprint.
 */
#include "internet/rendezvous_port.h"

#include "base/text.h"
#include "rtc/rtc_lane.h"

namespace tessam {

bool LaneDescriptions::isValid() const {
    if (version != 1 || !Text::isAsciiDigits(hostID, 12)) return false;
    // Equal counts plus a successful lookup for every lane below leave no room for an unknown
    // label.
    if (descriptions.size() != std::size(allRTCLanes)) return false;
    for (auto lane : allRTCLanes) {
        auto found = descriptions.find(std::string(rawValue(lane)));
        if (found == descriptions.end()) return false;
        const auto& sdp = found->second;
        if (sdp.size() > maximumDescription || sdp.find("a=fingerprint:sha-256 ") == std::string::npos) return false;
    }
    return true;
}

}  // namespace tessam
