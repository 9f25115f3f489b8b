/*
 * Paces frames with a token bucket that is refilled from the caller's own clock on a request, so
 * it needs no timer.
 */
#include "media/video_rate_budget.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace tessam {

VideoRateBudget::VideoRateBudget(double bytesPerSecond, long long burstBytes)
    : bytesPerSecond_(bytesPerSecond), burstBytes_(burstBytes), tokens_(double(burstBytes)) {
    assert(std::isfinite(bytesPerSecond) && bytesPerSecond > 0 && burstBytes > 0);
}

bool VideoRateBudget::admit(long long bytes, double now) {
    if (bytes <= 0) return false;
    if (bytes > burstBytes_ || !std::isfinite(now)) return false;
    double available = tokens_;
    if (lastTime_) {
        if (!(now >= *lastTime_)) return false;
        tokens_ = std::min(tokens_ + (now - *lastTime_) * bytesPerSecond_, double(burstBytes_));
        available = tokens_;
    }
    // The clock advances even if the frame is then refused, because the refill is already in
    // tokens_ and would otherwise be credited twice. At 1000 bytes/s, 100 tokens become 300 after
    // 0.2 s, given a large enough burst.
    lastTime_ = now;
    if (available >= double(bytes)) {
        tokens_ -= double(bytes);
        return true;
    }
    return false;
}

}  // namespace tessam
