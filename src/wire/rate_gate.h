#pragma once

namespace tessam {

// Caps how many packets a peer may send: at most `limit` in a window of one
// second that opens with the first packet after the last window ran out.
class RateGate {
public:
    explicit RateGate(int limit) : limit_(limit) {}

    // Counts one packet at `now` (seconds); false once the window is over its limit.
    bool admit(double now) {
        if (now - windowStart_ > 1.0) {
            windowStart_ = now;
            count_ = 0;
        }
        return ++count_ <= limit_;
    }
    void reset() {
        windowStart_ = 0;
        count_ = 0;
    }
    int limit() const { return limit_; }

private:
    const int limit_;
    double windowStart_ = 0;
    int count_ = 0;
};

}  // namespace tessam
