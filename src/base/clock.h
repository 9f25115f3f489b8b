#pragma once

#include <memory>

namespace tessam {

// Seconds as doubles. `uptime` drives time-outs and rates; `hostTime` stamps
// media, clock messages and recordings. Both read CLOCK_MONOTONIC here, but
// they stay separate so a test can move either alone.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double uptime() const = 0;
    virtual double hostTime() const = 0;
};

class SystemClock final : public Clock {
public:
    double uptime() const override;
    double hostTime() const override;

    static std::shared_ptr<const Clock> shared();
};

// The host clock of media time stamps, in seconds.
double recordingHostTime();

}  // namespace tessam
