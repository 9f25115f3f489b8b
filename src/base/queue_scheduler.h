#pragma once

#include <functional>
#include <memory>

#include "base/main_timer.h"
#include "base/serial_queue.h"

namespace tessam {

// Delayed and repeating work on a serial queue: the one way a component on a
// queue waits, so that tests move its time by hand. Handles are cancelled on
// the queue the work runs on; a cancelled handle never runs again. Keep the
// handle while the work should run: dropping it lets the work go unrun, so
// that nothing is kept alive for work whose owner has gone.
class QueueScheduler {
public:
    virtual ~QueueScheduler() = default;
    virtual std::shared_ptr<ScheduledWork> after(const SerialQueue& queue, double seconds,
                                                 std::function<void()> work) = 0;
    // First run one interval from now, then every interval.
    virtual std::shared_ptr<ScheduledWork> every(const SerialQueue& queue, double interval,
                                                 std::function<void()> work) = 0;
};

}  // namespace tessam
