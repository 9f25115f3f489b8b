#pragma once

#include "base/queue_scheduler.h"

namespace tessam {

// The scheduler of a running program: one QueueTimer per piece of work,
// measured on the monotonic clock.
class QueueTimerScheduler final : public QueueScheduler {
public:
    std::shared_ptr<ScheduledWork> after(const SerialQueue& queue, double seconds,
                                         std::function<void()> work) override;
    std::shared_ptr<ScheduledWork> every(const SerialQueue& queue, double interval,
                                         std::function<void()> work) override;

    static std::shared_ptr<QueueScheduler> shared();
};

}  // namespace tessam
