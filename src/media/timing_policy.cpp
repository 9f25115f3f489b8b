/*
 * Limits both settings on construction and derives the two delays from them: with 120 ms of jitter
 * and an offset of -50 ms, video waits 170 ms and program audio 120 ms.
 */
#include "media/timing_policy.h"

#include <algorithm>
#include <cmath>

namespace tessam {

TimingPolicy::TimingPolicy(double jitterMS, double avOffsetMS)
    : jitterMS_(std::isfinite(jitterMS) ? std::min(std::max(jitterMS, minimumJitterMS), maximumJitterMS)
                                        : fallbackJitterMS),
      avOffsetMS_(std::isfinite(avOffsetMS) ? std::min(std::max(avOffsetMS, -maximumOffsetMS), maximumOffsetMS) : 0) {}

double TimingPolicy::videoDelayMS() const { return jitterMS_ + std::max(0.0, -avOffsetMS_); }

double TimingPolicy::programAudioDelayMS() const { return jitterMS_ + std::max(0.0, avOffsetMS_); }

}  // namespace tessam
