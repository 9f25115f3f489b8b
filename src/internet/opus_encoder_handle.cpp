#include "internet/opus_encoder_handle.h"

#include <opus.h>

#include "wire/wire_error.h"

namespace tessam {

void OpusEncoderHandle::Destroy::operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }

OpusEncoderHandle::OpusEncoderHandle(const OpusProfile& profile) {
    int error = OPUS_OK;
    const int application = profile.voice ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO;
    encoder_.reset(opus_encoder_create(OpusProfile::sampleRate, profile.channels, application, &error));
    if (!encoder_ || error != OPUS_OK) throw WireError(WireError::invalidPacket);

    // Everything not set here (variable rate and so on) stays at the library's default.
    OpusEncoder* encoder = encoder_.get();
    const auto require = [](int result) {
        if (result != OPUS_OK) throw WireError(WireError::invalidPacket);
    };
    require(opus_encoder_ctl(encoder, OPUS_SET_BITRATE(profile.bitRate)));
    require(opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(OpusProfile::complexity)));
    // Silence is sent as sound: the receiver's clock counts on every frame arriving.
    require(opus_encoder_ctl(encoder, OPUS_SET_DTX(0)));
    if (profile.voice) {
        require(opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1)));
        require(opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(OpusProfile::expectedLossPercent)));
    }
}

int OpusEncoderHandle::encode(const float* samples, int frameSamples, std::uint8_t* out, int capacity) {
    return opus_encode_float(encoder_.get(), samples, frameSamples, out, capacity);
}

}  // namespace tessam
