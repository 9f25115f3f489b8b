/*
 * Runs a handler on a serial queue's strand after a delay, once or repeatedly. Each arming or
 * cancelling starts a new round, and a wait that completes for an older round is ignored.
 */
#include "base/queue_timer.h"

#include <chrono>

namespace tessam {

std::shared_ptr<QueueTimer> QueueTimer::create(const SerialQueue& queue) {
    return std::shared_ptr<QueueTimer>(new QueueTimer(queue));
}

QueueTimer::QueueTimer(const SerialQueue& queue) : queue_(queue), timer_(queue.strand()) {}

void QueueTimer::once(double seconds, std::function<void()> handler) {
    handler_ = std::move(handler);
    interval_ = 0;
    arm(seconds);
}

void QueueTimer::repeating(double interval, std::function<void()> handler) {
    handler_ = std::move(handler);
    interval_ = interval;
    arm(interval);
}

void QueueTimer::cancel() {
    active_ = false;
    // A wait that has already expired can be queued with no error, beyond the reach of timer
    // cancellation; the changed round stops it.
    ++round_;
    handler_ = nullptr;
    timer_.cancel();
}

void QueueTimer::arm(double seconds) {
    active_ = true;
    auto round = ++round_;
    timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds < 0 ? 0 : seconds)));
    // A weak reference, so a pending wait does not keep the timer alive.
    std::weak_ptr<QueueTimer> weak = weak_from_this();
    timer_.async_wait([weak, round](const std::error_code& error) {
        auto self = weak.lock();
        if (!self || error || !self->active_ || self->round_ != round) return;
        // Copied because the handler may cancel or restart this timer, which replaces the stored
        // one while it runs.
        auto handler = self->handler_;
        if (self->interval_ > 0) {
            // Armed before the handler runs, so a cancel inside the handler also stops the next
            // repeat.
            self->arm(self->interval_);
        } else {
            self->active_ = false;
            self->handler_ = nullptr;
        }
        if (handler) handler();
    });
}

}  // namespace tessam
