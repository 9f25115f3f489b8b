/*
 * Wraps a libopus decoder whose state carries over between calls, so decode() and conceal() must
 * be called in the order of the frames they stand for. A failure at creation throws; later ones
 * come back as return codes.
 */
#include "internet/opus_decoder_handle.h"

#include <opus.h>

#include "internet/opus_profile.h"
#include "wire/wire_error.h"

namespace tessam {

void OpusDecoderHandle::Destroy::operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }

OpusDecoderHandle::OpusDecoderHandle(int channels) {
    int error = OPUS_OK;
    decoder_.reset(opus_decoder_create(OpusProfile::sampleRate, channels, &error));
    if (!decoder_ || error != OPUS_OK) throw WireError(WireError::invalidPacket);
}

int OpusDecoderHandle::decode(const std::uint8_t* data, std::size_t size, float* out, int capacity) {
    // Checked before the size is narrowed to a 32-bit integer, and reported as a libopus error so
    // that callers have one kind of failure to test.
    if (size > std::size_t(OpusProfile::maximumPacketBytes)) return OPUS_BAD_ARG;
    // The redundancy the voice encoder adds is not used: a gap is covered by concealment.
    return opus_decode_float(decoder_.get(), data, opus_int32(size), out, capacity, 0);
}

int OpusDecoderHandle::conceal(float* out, int frameSamples) {
    // A null packet of length zero is how libopus is told that a frame was lost.
    return opus_decode_float(decoder_.get(), nullptr, 0, out, frameSamples, 0);
}

void OpusDecoderHandle::reset() { opus_decoder_ctl(decoder_.get(), OPUS_RESET_STATE); }

}  // namespace tessam
