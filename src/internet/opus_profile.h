#pragma once

#include "wire/packet_kind.h"

namespace tessam {

// How one kind of sound is coded on the internet link: voice favours speech and
// survives loss, programme sound keeps stereo at a high rate.
struct OpusProfile {
    static constexpr int sampleRate = 48'000;
    static constexpr int complexity = 5;
    // The voice encoder adds in-band redundancy for this much expected loss.
    static constexpr int expectedLossPercent = 5;
    // Samples per channel of the longest Opus frame (120 ms).
    static constexpr int maximumFrameSamples = 5'760;
    static constexpr int maximumPacketBytes = 4'096;

    bool voice;
    int channels;
    int frames;  // samples per channel in one Opus frame
    int bitRate;
    PacketKind opusKind;  // what the encoder sends
    PacketKind pcmKind;   // what the decoder hands on

    double frameSeconds() const { return double(frames) / sampleRate; }

    static const OpusProfile& of(bool voice);
};

}  // namespace tessam
