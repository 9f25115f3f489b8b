/*
 * Compares the decoder with a bare Opus handle that is driven by hand through the same packets, so
 * a wrong number of concealed frames or a missed reset shows up in the samples. Real encoder
 * output is given new stamps to stand for gaps, repeats and late arrivals. A second test feeds
 * packets the decoder must refuse and checks that the time line stays where it was.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "internet/opus_audio_decoder.h"
#include "internet/opus_audio_encoder.h"
#include "internet/opus_decoder_handle.h"
#include "internet/opus_profile.h"
#include "internet/opus_test_sound.h"

namespace tessam {
namespace {

using namespace opustest;

// 200 ms of tone as the sending side codes it.
std::vector<Packet> opusPackets(bool voice) {
    OpusAudioEncoder encoder(voice);
    // The 9,600 frames are more than the encoder takes in one call, which is 8,192. The second
    // half starts at 0.1 s and at sample 4,800, so the tone runs on without a jump.
    auto packets = encoder.encode(pcmPacket(0, 4'800));
    for (Packet& packet : encoder.encode(pcmPacket(0.1, 4'800, 4'800))) packets.push_back(std::move(packet));
    // 9,600 frames divide evenly into 20 voice frames of 480 or 10 programme frames of 960, so
    // nothing is left waiting in the encoder.
    EXPECT_EQ(packets.size(), voice ? 20u : 10u);
    return packets;
}

// Changes the stamp alone. The coded bytes stay valid, so the tests can move a packet in time
// without coding it again.
Packet withStamp(const Packet& packet, double pts) { return Packet(packet.kind, pts, packet.payload); }

// What the decoder must have done to a packet before decoding it.
constexpr int dropped = -1;
// Both markers lie outside the counts of concealed frames used below, 0 to 3, so one integer can
// hold all three outcomes.
constexpr int reset = 100;

struct Step {
    double pts;
    int before;  // dropped, reset, or the number of frames concealed first
};

struct GapCase {
    const char* name;
    bool voice;
    std::vector<Step> steps;
};

// The canonical samples a decoder driven by hand gives for `packet`.
std::vector<float> expectedSamples(OpusDecoderHandle& reference, const OpusProfile& profile, const Step& step,
                                   const Packet& packet) {
    std::vector<float> scratch(std::size_t(profile.channels) * OpusProfile::maximumFrameSamples);
    // Opus carries state from frame to frame, so the handle must conceal or reset before decoding,
    // in the order expected of the decoder. A dropped step must not come here, as it would still
    // be decoded.
    if (step.before == reset) {
        reference.reset();
    } else {
        for (int i = 0; i < step.before; ++i)
            EXPECT_EQ(reference.conceal(scratch.data(), profile.frames), profile.frames);
    }
    const int decoded = reference.decode(packet.payload.data(), packet.payload.size(), scratch.data(),
                                         OpusProfile::maximumFrameSamples);
    EXPECT_EQ(decoded, profile.frames);
    std::vector<float> out;
    for (int i = 0; i < decoded; ++i) {
        const float left = scratch[std::size_t(i * profile.channels)];
        out.push_back(left);
        // Voice is decoded to one channel, which goes to both sides to match the decoder's stereo
        // output.
        out.push_back(profile.channels == 2 ? scratch[std::size_t(i * 2 + 1)] : left);
    }
    return out;
}

TEST(OpusAudioDecoder, DropsLateConcealsShortGapsAndResetsOnLongOnes) {
    // The gap is measured from where the last played packet ended and rounded to whole frames. In
    // "two lost, then five" the packet at 0.01 ends at 0.02, so 0.04 leaves two frames to conceal.
    // That one ends at 0.05, so 0.10 leaves five, which is a reset. Up to three lost frames are
    // concealed; four already reset.
    const GapCase cases[] = {
        {"contiguous", true, {{0, 0}, {0.01, 0}, {0.02, 0}}},
        {"first packet at any time", true, {{5, 0}, {5.01, 0}}},
        {"two lost, then five", true, {{0, 0}, {0.01, 0}, {0.04, 2}, {0.10, reset}}},
        {"one lost", true, {{0, 0}, {0.02, 1}}},
        {"three lost", true, {{0, 0}, {0.04, 3}}},
        {"four lost", true, {{0, 0}, {0.05, reset}}},
        {"half a frame rounds up", true, {{0, 0}, {0.015, 1}}},
        {"less than half rounds down", true, {{0, 0}, {0.0149, 0}}},
        {"huge gap", true, {{0, 0}, {1e300, reset}}},
        {"repeated stamp", true, {{0, 0}, {0.01, 0}, {0.01, dropped}, {0.02, 0}}},
        {"late packet leaves the time line", true, {{0, 0}, {0.03, 2}, {0.01, dropped}, {0.04, 0}}},
        {"programme frames are 20 ms", false, {{0, 0}, {0.02, 0}, {0.06, 1}, {0.12, 2}, {0.22, reset}}},
        {"programme repeated stamp", false, {{0, 0}, {0, dropped}, {0.02, 0}}},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OpusProfile& profile = OpusProfile::of(c.voice);
        const std::vector<Packet> packets = opusPackets(c.voice);
        OpusAudioDecoder decoder(c.voice);
        // Lives through the whole case like the decoder beside it, since a fresh handle for each
        // step would lose the state that the comparison relies on.
        OpusDecoderHandle reference(profile.channels);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            const Packet input = withStamp(packets[i], step.pts);
            const auto output = decoder.decode(input);
            // The handle is left alone for a dropped packet. Equal samples in the steps after it
            // then show that the drop left no trace in the decoder's state either.
            if (step.before == dropped) {
                EXPECT_FALSE(output);
                continue;
            }
            ASSERT_TRUE(output);
            EXPECT_EQ(output->kind, c.voice ? PacketKind::voice : PacketKind::program);
            EXPECT_EQ(output->pts, step.pts);
            // Always stereo floats of 8 bytes a frame: 480 frames for voice, 960 for programme.
            EXPECT_EQ(output->payload.size(), c.voice ? 3'840u : 7'680u);
            EXPECT_EQ(stereoSamples(output->payload.view()), expectedSamples(reference, profile, step, input));
        }
    }
}

TEST(OpusAudioDecoder, RefusesPacketsThatAreNotOneFrameOfItsProfile) {
    const Packet voicePacket = opusPackets(true).front();
    const Packet programPacket = opusPackets(false).front();
    struct Case {
        const char* name;
        bool voice;
        Packet packet;
    };
    // Unless the stamp itself is what is wrong, it is 2, well after the good packet at 1.0. If a
    // refused packet moved the time line there, the next good one would count as late and be
    // dropped.
    const Case cases[] = {
        {"empty", true, Packet(PacketKind::opusVoice, 2)},
        {"4,097 bytes", false, Packet(PacketKind::opusProgram, 2, SharedBytes(Bytes(4'097, 0x08)))},
        {"stamp not a number", true, withStamp(voicePacket, std::numeric_limits<double>::quiet_NaN())},
        {"stamp infinite", false, withStamp(programPacket, -std::numeric_limits<double>::infinity())},
        {"frame count byte missing", true, Packet(PacketKind::opusVoice, 2, SharedBytes(Bytes{0x03}))},
        {"10 ms frame on the programme decoder", false, withStamp(voicePacket, 2)},
        {"20 ms frame on the voice decoder", true, withStamp(programPacket, 2)},
        {"120 ms of empty frames", false, Packet(PacketKind::opusProgram, 2, SharedBytes(Bytes{0xFB, 0x06}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Packet& good = c.voice ? voicePacket : programPacket;
        OpusAudioDecoder decoder(c.voice);
        // Starts the time line with a valid packet, so there is a position that the refusal could
        // disturb.
        ASSERT_TRUE(decoder.decode(withStamp(good, 1.0)));
        expectInvalidPacket([&] { decoder.decode(c.packet); });
        // The refused packet did not move the time line: the next frame still plays.
        EXPECT_TRUE(decoder.decode(withStamp(good, 1.0 + OpusProfile::of(c.voice).frameSeconds())));
    }
}

}  // namespace
}  // namespace tessam
