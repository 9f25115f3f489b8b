#pragma once

#include <functional>
#include <memory>

namespace tessam {

// One piece of delayed main-thread work. Once cancelled it never runs; the
// handle need not be kept for the work to run.
class ScheduledWork {
public:
    virtual ~ScheduledWork() = default;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

// Delayed work on the main thread, measured on the monotonic clock. The shell
// takes it as an interface so that tests move time by hand.
class MainTimer {
public:
    virtual ~MainTimer() = default;
    virtual std::shared_ptr<ScheduledWork> after(double seconds, std::function<void()> work) = 0;
};

}  // namespace tessam
