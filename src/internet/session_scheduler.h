#pragma once

#include <functional>
#include <memory>

#include "base/main_timer.h"
#include "base/serial_queue.h"

namespace tessam {

// Delayed and repeating work on a serial queue. The internet link takes its
// timers through this so that tests move time by hand. Handles are cancelled
// on the queue the work runs on; a cancelled handle never runs again. Keep the
// handle: work whose handle is dropped may never run.
class SessionScheduler {
public:
    virtual ~SessionScheduler() = default;
    virtual std::shared_ptr<ScheduledWork> after(const SerialQueue& queue, double seconds,
                                                 std::function<void()> work) = 0;
    // First run one interval from now, then every interval.
    virtual std::shared_ptr<ScheduledWork> every(const SerialQueue& queue, double interval,
                                                 std::function<void()> work) = 0;
};

// The scheduler of a running program: one QueueTimer per piece of work.
class QueueScheduler final : public SessionScheduler {
public:
    std::shared_ptr<ScheduledWork> after(const SerialQueue& queue, double seconds,
                                         std::function<void()> work) override;
    std::shared_ptr<ScheduledWork> every(const SerialQueue& queue, double interval,
                                         std::function<void()> work) override;

    static std::shared_ptr<SessionScheduler> shared();
};

}  // namespace tessam
