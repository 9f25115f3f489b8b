/*
 * Recuts PCM packets into Opus frames of one fixed length. encode() checks the packet, lets
 * samplesOf() convert its samples, appends them to pending_ and codes whole frames from the front.
 * pendingPts_ is the time of the first sample in pending_, while expectedPts_ is where the next
 * input should start; the first stamps the output, the second only detects gaps.
 */
#include "internet/opus_audio_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "internet/canonical_pcm.h"
#include "wire/wire_error.h"

namespace tessam {
namespace {

[[noreturn]] void refuse() { throw WireError(WireError::invalidPacket); }

// Samples between full scale and this limit are accepted and clamped later; infinities and NaN are
// refused here, because clamping would let NaN through.
bool acceptable(float sample) { return std::isfinite(sample) && std::fabs(sample) <= CanonicalPcm::maximumMagnitude; }

float clamped(float sample) { return std::clamp(sample, -1.0f, 1.0f); }

}  // namespace

OpusAudioEncoder::OpusAudioEncoder(bool voice) : profile_(OpusProfile::of(voice)), encoder_(profile_) {}

std::vector<float> OpusAudioEncoder::samplesOf(ByteView payload) const {
    const std::size_t frames = payload.size() / CanonicalPcm::frameBytes;
    std::vector<float> samples;
    samples.reserve(frames * std::size_t(profile_.channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const float left = CanonicalPcm::sample(payload, 2 * i);
        const float right = CanonicalPcm::sample(payload, 2 * i + 1);
        if (!acceptable(left) || !acceptable(right)) refuse();
        // The average is taken before clamping: 1.5 and 0.1 give 0.8, where clamping first would
        // give 0.55.
        if (profile_.channels == 1) {
            samples.push_back(clamped((left + right) * 0.5f));
        } else {
            samples.push_back(clamped(left));
            samples.push_back(clamped(right));
        }
    }
    return samples;
}

std::vector<Packet> OpusAudioEncoder::encode(const Packet& packet) {
    const ByteView payload = packet.payload.view();
    const PayloadLimit limit = payloadLimit(profile_.pcmKind);
    if (!std::isfinite(packet.pts) || payload.size() < limit.minimum || payload.size() > limit.maximum ||
        payload.size() % limit.unit != 0)
        refuse();
    // Read everything first, so a refused packet leaves the time line as it was.
    const std::vector<float> samples = samplesOf(payload);

    const double t = packet.pts;
    // A 480-frame input stamped 1.00 sets the expected start to 1.01. A next stamp of 1.04 is 0.03
    // off and joins the same time line; 1.10 is 0.09 off and starts a new one.
    if (expectedPts_ && std::fabs(*expectedPts_ - t) > gapSeconds) {
        // The sound broke off (or jumped back): stale samples would smear across the gap.
        pending_.clear();
        pendingPts_.reset();
    }
    // Set only on the first packet or after a gap. Otherwise the running value stands, even when
    // no samples wait, so jitter in the input stamps does not reach the output.
    if (!pendingPts_) pendingPts_ = t;
    const std::size_t inputFrames = payload.size() / CanonicalPcm::frameBytes;
    expectedPts_ = t + double(inputFrames) / OpusProfile::sampleRate;
    pending_.insert(pending_.end(), samples.begin(), samples.end());

    const std::size_t channels = std::size_t(profile_.channels);
    const std::size_t frameLength = channels * std::size_t(profile_.frames);
    std::vector<Packet> out;
    std::size_t consumed = 0;
    std::array<std::uint8_t, OpusProfile::maximumPacketBytes> buffer;
    // For voice, 1,200 input frames with nothing waiting yield two packets, stamped t and t +
    // 0.01. The remaining 240 frames stay in pending_, whose start moves to t + 0.02.
    while (pending_.size() - consumed >= frameLength) {
        buffer.fill(0);
        const int written =
            encoder_.encode(pending_.data() + consumed, profile_.frames, buffer.data(), int(buffer.size()));
        if (written <= 0) refuse();
        // consumed counts floats, not frames: one stereo frame of 1,920 floats is 960 samples per
        // channel, or 0.02 s.
        const double pts = *pendingPts_ + double(consumed / channels) / OpusProfile::sampleRate;
        out.emplace_back(profile_.opusKind, pts, SharedBytes(Bytes(buffer.begin(), buffer.begin() + written)));
        consumed += frameLength;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(consumed));
    *pendingPts_ += double(consumed / channels) / OpusProfile::sampleRate;
    return out;
}

}  // namespace tessam
