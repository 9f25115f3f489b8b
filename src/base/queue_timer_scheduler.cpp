#include "base/queue_timer_scheduler.h"

#include "base/queue_timer.h"

namespace tessam {
namespace {

class TimerWork final : public ScheduledWork {
public:
    explicit TimerWork(std::shared_ptr<QueueTimer> timer) : timer_(std::move(timer)) {}
    void cancel() override {
        cancelled_ = true;
        timer_->cancel();
    }
    bool isCancelled() const override { return cancelled_; }

private:
    std::shared_ptr<QueueTimer> timer_;
    bool cancelled_ = false;
};

}  // namespace

std::shared_ptr<ScheduledWork> QueueTimerScheduler::after(const SerialQueue& queue, double seconds,
                                                     std::function<void()> work) {
    // The handle alone keeps the timer: work whose owner has gone never runs,
    // and a timer that would fire after the program ends is not kept past it.
    auto timer = QueueTimer::create(queue);
    timer->once(seconds, std::move(work));
    return std::make_shared<TimerWork>(timer);
}

std::shared_ptr<ScheduledWork> QueueTimerScheduler::every(const SerialQueue& queue, double interval,
                                                     std::function<void()> work) {
    auto timer = QueueTimer::create(queue);
    timer->repeating(interval, std::move(work));
    return std::make_shared<TimerWork>(timer);
}

std::shared_ptr<QueueScheduler> QueueTimerScheduler::shared() {
    static auto scheduler = std::make_shared<QueueTimerScheduler>();
    return scheduler;
}

}  // namespace tessam
