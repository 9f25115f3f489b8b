#pragma once

#include <atomic>

#include "base/clock.h"

namespace tessam {

// A clock that moves only when told to, for tests of deadlines and play-out.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 1000.0) : uptime_(start), hostTime_(start) {}

    double uptime() const override { return uptime_.load(); }
    double hostTime() const override { return hostTime_.load(); }

    void advance(double seconds) {
        uptime_.store(uptime_.load() + seconds);
        hostTime_.store(hostTime_.load() + seconds);
    }
    void setUptime(double value) { uptime_.store(value); }
    void setHostTime(double value) { hostTime_.store(value); }

private:
    std::atomic<double> uptime_;
    std::atomic<double> hostTime_;
};

}  // namespace tessam
