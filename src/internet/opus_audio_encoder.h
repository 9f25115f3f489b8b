#pragma once

#include <optional>
#include <vector>

#include "internet/opus_encoder_handle.h"
#include "internet/opus_profile.h"
#include "wire/packet.h"

namespace tessam {

// Turns program or voice PCM packets into Opus packets for the internet link.
// Input of any length is cut into whole Opus frames; the rest waits for the
// next packet, and each frame is stamped by the samples before it, so the
// stamps stay continuous whatever the capture's chunk size and jitter. Used on
// one queue only.
class OpusAudioEncoder final {
public:
    // Inputs that start further than this from where the last one ended begin a new time line.
    static constexpr double gapSeconds = 0.05;

    // Voice: mono 10 ms frames at 64 kbit/s; programme: stereo 20 ms at 256 kbit/s.
    // Throws WireError::invalidPacket when libopus refuses the encoder.
    explicit OpusAudioEncoder(bool voice);

    OpusAudioEncoder(const OpusAudioEncoder&) = delete;
    OpusAudioEncoder& operator=(const OpusAudioEncoder&) = delete;

    // One canonical PCM packet in, the Opus packets it completes out, in time
    // order. Throws WireError::invalidPacket for a stamp that is not finite, a
    // payload that is not 8 to 65,536 bytes in whole frames or a sample that is
    // not finite or beyond ±8 (then nothing changes), or an encoder failure.
    std::vector<Packet> encode(const Packet& packet);

private:
    // The packet's samples as this profile codes them; throws on a bad sample.
    std::vector<float> samplesOf(ByteView payload) const;

    const OpusProfile& profile_;
    OpusEncoderHandle encoder_;
    std::vector<float> pending_;  // interleaved when stereo
    std::optional<double> pendingPts_;
    std::optional<double> expectedPts_;
};

}  // namespace tessam
