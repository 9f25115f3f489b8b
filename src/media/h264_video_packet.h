#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "wire/wire_error.h"

namespace tessam {

// A self-contained H.264 video payload: "ULV1", keyframe flag, picture size,
// both parameter sets and one frame of 4-byte length-prefixed NAL units.
struct H264VideoPacket {
    static constexpr std::uint8_t magic[4] = {'U', 'L', 'V', '1'};
    static constexpr std::size_t headerSize = 13;
    static constexpr std::size_t maximumSize = 1'500'000;
    static constexpr int maximumWidth = 1'920;
    static constexpr int maximumHeight = 4'096;
    static constexpr std::size_t maximumParameterSet = 4'096;
    static constexpr int maximumNalUnits = 512;

    bool keyframe = false;
    int width = 0;
    int height = 0;
    Bytes sps;
    Bytes pps;
    Bytes sample;

    static bool isH264(ByteView payload);
    static bool isKeyframe(ByteView payload);
    // Throws WireError::invalidPacket on any violation of the layout.
    static H264VideoPacket parse(ByteView payload);
    // Builds a payload from one encoded frame; none when a part is out of range.
    static std::optional<Bytes> make(ByteView sample, ByteView sps, ByteView pps, bool keyframe, int width, int height);
};

}  // namespace tessam
