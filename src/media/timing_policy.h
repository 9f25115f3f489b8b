#pragma once

namespace tessam {

// The playout delays from the user's jitter buffer and audio/video offset.
// Any value handed in is made safe here: the jitter always delays both, the
// offset only ever adds delay to one of the two.
class TimingPolicy {
public:
    static constexpr double minimumJitterMS = 20;
    static constexpr double maximumJitterMS = 2'000;
    static constexpr double fallbackJitterMS = 120;
    static constexpr double maximumOffsetMS = 2'000;

    TimingPolicy(double jitterMS, double avOffsetMS);

    double jitterMS() const { return jitterMS_; }
    // Positive delays the program audio, negative delays the video.
    double avOffsetMS() const { return avOffsetMS_; }
    double videoDelayMS() const;
    double programAudioDelayMS() const;

private:
    double jitterMS_;
    double avOffsetMS_;
};

}  // namespace tessam
