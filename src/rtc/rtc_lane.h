#pragma once

#include <optional>
#include <string_view>

#include "rtc/channel_reliability.h"

namespace tessam {

// The five data channels of an internet session, one peer connection each,
// in the order the link creates them.
enum class RTCLane { main, video, program, voice, files };

inline constexpr RTCLane allRTCLanes[] = {RTCLane::main, RTCLane::video, RTCLane::program, RTCLane::voice,
                                         RTCLane::files};

// The lane's key in descriptions.
std::string_view rawValue(RTCLane lane);
std::optional<RTCLane> laneFromRaw(std::string_view raw);
// The data-channel label: "control" for main, the raw value otherwise.
std::string_view channelLabel(RTCLane lane);
// Audio lanes give up on a message after its lifetime; the others resend until it arrives.
rtc::ChannelReliability laneReliability(RTCLane lane);

}  // namespace tessam
