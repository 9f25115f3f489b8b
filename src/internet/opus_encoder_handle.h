#pragma once

#include <cstdint>
#include <memory>

#include "internet/opus_profile.h"

struct OpusEncoder;

namespace tessam {

// One libopus encoder set up for a profile, destroyed with this object.
class OpusEncoderHandle {
public:
    // Throws WireError::invalidPacket when libopus refuses the encoder or a setting.
    explicit OpusEncoderHandle(const OpusProfile& profile);

    // Codes one frame of `frameSamples` samples per channel (interleaved floats);
    // returns the bytes written to `out`, or a negative libopus error.
    int encode(const float* samples, int frameSamples, std::uint8_t* out, int capacity);

private:
    struct Destroy {
        void operator()(OpusEncoder* encoder) const;
    };
    std::unique_ptr<OpusEncoder, Destroy> encoder_;
};

}  // namespace tessam
