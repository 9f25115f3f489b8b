/*
 * Reads the system's monotonic clock as seconds in a double, so 5 s and 250,000,000 ns become
 * 5.25; both clock readings and the recording time share this source.
 */
#include "base/clock.h"

#include <time.h>

namespace tessam {

namespace {
double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
}  // namespace

double SystemClock::uptime() const { return monotonicSeconds(); }
double SystemClock::hostTime() const { return monotonicSeconds(); }

std::shared_ptr<const Clock> SystemClock::shared() {
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

double recordingHostTime() { return monotonicSeconds(); }

}  // namespace tessam
