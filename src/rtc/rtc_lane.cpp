/*
 * Converts a lane to its key, label and delivery rules, and a key back to its lane by trying
 * rawValue on each entry of allRTCLanes.
 */
#include "rtc/rtc_lane.h"

namespace tessam {

std::string_view rawValue(RTCLane lane) {
    switch (lane) {
    case RTCLane::main: return "main";
    case RTCLane::video: return "video";
    case RTCLane::program: return "program";
    case RTCLane::voice: return "voice";
    case RTCLane::files: return "files";
    }
    return {};
}

// Compares keys, not channel labels: "main" gives RTCLane::main, while "control" and an empty
// string give none.
std::optional<RTCLane> laneFromRaw(std::string_view raw) {
    for (auto lane : allRTCLanes) {
        if (rawValue(lane) == raw) return lane;
    }
    return std::nullopt;
}

std::string_view channelLabel(RTCLane lane) {
    return lane == RTCLane::main ? std::string_view("control") : rawValue(lane);
}

rtc::ChannelReliability laneReliability(RTCLane lane) {
    using Policy = rtc::ChannelReliability::Policy;
    switch (lane) {
    case RTCLane::program: return {false, Policy::lifetime, 150};
    case RTCLane::voice: return {false, Policy::lifetime, 100};
    default: return {true, Policy::reliable, 0};
    }
}

}  // namespace tessam
