#include "internet/opus_audio_decoder.h"

#include <algorithm>
#include <cmath>

#include "internet/canonical_pcm.h"
#include "wire/wire_error.h"

namespace tessam {

OpusAudioDecoder::OpusAudioDecoder(bool voice)
    : profile_(OpusProfile::of(voice)),
      decoder_(profile_.channels),
      output_(std::size_t(profile_.channels) * OpusProfile::maximumFrameSamples) {}

int OpusAudioDecoder::missingFrames(double pts) const {
    // std::round takes halves away from zero; clamping in double keeps huge gaps defined.
    const double frames = std::round((pts - *lastPts_) * OpusProfile::sampleRate / profile_.frames) - 1;
    return int(std::clamp(frames, 0.0, 100.0));
}

std::optional<Packet> OpusAudioDecoder::decode(const Packet& packet) {
    const ByteView payload = packet.payload.view();
    const PayloadLimit limit = payloadLimit(profile_.opusKind);
    if (!std::isfinite(packet.pts) || payload.size() < limit.minimum || payload.size() > limit.maximum)
        throw WireError(WireError::invalidPacket);

    if (lastPts_) {
        if (!(packet.pts > *lastPts_)) return std::nullopt;
        const int missing = missingFrames(packet.pts);
        if (missing > maximumConcealedFrames) {
            decoder_.reset();
        } else {
            // Concealed sound is not played (the playout clock bridges the gap);
            // running it keeps the decoder's prediction in step with the sender.
            for (int i = 0; i < missing; ++i) decoder_.conceal(output_.data(), profile_.frames);
        }
    }

    const int decoded =
        decoder_.decode(payload.data(), payload.size(), output_.data(), OpusProfile::maximumFrameSamples);
    if (decoded != profile_.frames) throw WireError(WireError::invalidPacket);
    lastPts_ = packet.pts;

    const std::size_t stride = std::size_t(profile_.channels);
    const float* left = output_.data();
    const float* right = profile_.channels == 2 ? left + 1 : left;
    return Packet(profile_.pcmKind, packet.pts, CanonicalPcm::payload(left, right, std::size_t(decoded), stride));
}

}  // namespace tessam
