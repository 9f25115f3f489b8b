#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "internet/canonical_pcm.h"
#include "internet/opus_audio_decoder.h"
#include "internet/opus_audio_encoder.h"
#include "internet/opus_profile.h"
#include "wire/wire_error.h"

// Opus packets as a peer might send them: any bytes, any stamps, in any
// order. A refusal must be WireError::invalidPacket, and whatever comes out
// must be one frame of canonical PCM that the playout side accepts. The
// encoder side gets any PCM, and its peer must decode every packet it sends.
namespace {

using namespace tessam;

void check(bool condition) {
    if (!condition) std::abort();
}

void checkOutput(const OpusProfile& profile, const Packet& input, const Packet& output) {
    check(output.kind == profile.pcmKind && output.pts == input.pts);
    check(output.payload.size() == std::size_t(profile.frames) * CanonicalPcm::frameBytes);
    for (std::size_t i = 0; i < output.payload.size() / 4; i += 2) {
        const float left = CanonicalPcm::sample(output.payload.view(), i);
        const float right = CanonicalPcm::sample(output.payload.view(), i + 1);
        check(std::isfinite(left) && std::isfinite(right) && std::fabs(left) <= 1 && std::fabs(right) <= 1);
        if (profile.channels == 1) check(left == right);
    }
}

// Records of a 3-byte header (stamp step, 2-byte length), then the payload.
// A step with its top bit set is followed by 8 bytes of raw stamp, so NaN,
// infinities and jumps back reach the decoder too.
void decodeStream(bool voice, ByteView input) {
    const OpusProfile& profile = OpusProfile::of(voice);
    OpusAudioDecoder decoder(voice);
    double pts = 0;
    std::optional<double> lastPts;
    for (int count = 0; count < 16 && input.size() >= 3; ++count) {
        const std::uint8_t step = input[0];
        std::size_t length = (std::size_t(input[1]) << 8) | input[2];
        input = input.subspan(3);
        if (step & 0x80) {
            if (input.size() < 8) return;
            std::uint64_t bits;
            std::memcpy(&bits, input.data(), 8);
            pts = std::bit_cast<double>(bits);
            input = input.subspan(8);
        } else {
            pts += (int(step) - 32) * profile.frameSeconds() / 4;
        }
        length = std::min(length, input.size());
        const Packet packet(profile.opusKind, pts, SharedBytes(input.first(length)));
        input = input.subspan(length);
        try {
            const auto output = decoder.decode(packet);
            check(std::isfinite(pts) && !packet.payload.empty() && packet.payload.size() <= 4'096);
            if (!output) {
                check(lastPts && !(pts > *lastPts));
                continue;
            }
            check(!lastPts || pts > *lastPts);
            checkOutput(profile, packet, *output);
            lastPts = pts;
        } catch (const WireError& error) {
            check(error == WireError::invalidPacket);
        }
    }
}

// PCM cut into packets whose sizes and stamps the input picks, then decoded.
void encodeStream(bool voice, ByteView input) {
    const OpusProfile& profile = OpusProfile::of(voice);
    OpusAudioEncoder encoder(voice);
    OpusAudioDecoder decoder(voice);
    double pts = 0;
    for (int count = 0; count < 8 && input.size() >= 2; ++count) {
        pts += (int(input[0]) - 16) * 0.005;
        const std::size_t length = std::min<std::size_t>(std::size_t(input[1]) * 64, input.size() - 2);
        const Packet packet(profile.pcmKind, pts, SharedBytes(input.subspan(2, length)));
        input = input.subspan(2 + length);
        std::vector<Packet> coded;
        try {
            coded = encoder.encode(packet);
        } catch (const WireError& error) {
            check(error == WireError::invalidPacket);
            continue;
        }
        for (const Packet& opus : coded) {
            check(opus.kind == profile.opusKind && !opus.payload.empty() && opus.payload.size() <= 4'096);
            try {
                // Stamps restart after a gap, so a packet may be dropped, never refused.
                if (const auto output = decoder.decode(opus)) checkOutput(profile, opus, *output);
            } catch (const WireError&) {
                check(false);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView input(data + 1, size - 1);
    const bool voice = data[0] & 1;
    if (data[0] & 2)
        encodeStream(voice, input);
    else
        decodeStream(voice, input);
    return 0;
}
