#pragma once

#include <optional>
#include <vector>

#include "internet/opus_decoder_handle.h"
#include "internet/opus_profile.h"
#include "wire/packet.h"

namespace tessam {

// Turns the internet link's Opus packets back into canonical PCM packets.
// Late and repeated packets are dropped; a gap of one to three frames is run
// through loss concealment so the decoder stays in step, a longer one starts
// the decoder afresh. Used on one queue only.
class OpusAudioDecoder final {
public:
    // Longer gaps reset the decoder instead of concealing each missing frame.
    static constexpr int maximumConcealedFrames = 3;

    // Throws WireError::invalidPacket when libopus refuses the decoder.
    explicit OpusAudioDecoder(bool voice);

    OpusAudioDecoder(const OpusAudioDecoder&) = delete;
    OpusAudioDecoder& operator=(const OpusAudioDecoder&) = delete;

    // One Opus packet in; out a voice or program packet with the same stamp
    // (480 or 960 frames), or nothing for a packet not later than the last one.
    // Throws WireError::invalidPacket for a stamp that is not finite, a payload
    // that is empty or beyond 4,096 bytes, or one that does not decode to
    // exactly one frame of this profile's length.
    std::optional<Packet> decode(const Packet& packet);

private:
    // The frames missing between the last packet and one stamped `pts`, 0 to 100.
    int missingFrames(double pts) const;

    const OpusProfile& profile_;
    OpusDecoderHandle decoder_;
    std::vector<float> output_;  // room for the longest Opus frame
    std::optional<double> lastPts_;
};

}  // namespace tessam
