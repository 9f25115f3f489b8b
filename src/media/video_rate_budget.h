#pragma once

#include <optional>

namespace tessam {

// A token bucket that paces turbo JPEG frames. It starts full; time that runs
// backwards or a frame larger than the bucket is refused without change.
class VideoRateBudget {
public:
    // The caller passes a finite rate above 0 and a burst above 0.
    VideoRateBudget(double bytesPerSecond, long long burstBytes);

    // Refills up to `now` (seconds) and takes `bytes` if that many are there.
    bool admit(long long bytes, double now);

    double bytesPerSecond() const { return bytesPerSecond_; }
    long long burstBytes() const { return burstBytes_; }
    double tokens() const { return tokens_; }
    std::optional<double> lastTime() const { return lastTime_; }

private:
    double bytesPerSecond_;
    long long burstBytes_;
    double tokens_;
    std::optional<double> lastTime_;
};

}  // namespace tessam
