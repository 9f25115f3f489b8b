#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct OpusDecoder;

namespace tessam {

// One libopus decoder at 48 kHz, destroyed with this object.
class OpusDecoderHandle {
public:
    // Throws WireError::invalidPacket when libopus refuses the decoder.
    explicit OpusDecoderHandle(int channels);

    // Decodes one packet into `out` (room for `capacity` samples per channel,
    // interleaved); returns the samples per channel, or a negative libopus error.
    int decode(const std::uint8_t* data, std::size_t size, float* out, int capacity);
    // Runs loss concealment for one missing frame of `frameSamples` samples per channel.
    int conceal(float* out, int frameSamples);
    // Forgets everything the decoder learnt from earlier packets.
    void reset();

private:
    struct Destroy {
        void operator()(OpusDecoder* decoder) const;
    };
    std::unique_ptr<OpusDecoder, Destroy> decoder_;
};

}  // namespace tessam
