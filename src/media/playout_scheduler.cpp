/*
 * Keeps one steady timer per delayed piece of work in a map. Whichever removes the entry first,
 * expiry or cancelAll(), decides whether the work runs. The map has no lock, so after(), the timer
 * handlers and cancelAll() rely on running on the same serial queue.
 */
#include "media/playout_scheduler.h"

#include <chrono>
#include <cmath>

namespace tessam {

std::shared_ptr<TimerPlayoutScheduler> TimerPlayoutScheduler::create() {
    return std::shared_ptr<TimerPlayoutScheduler>(new TimerPlayoutScheduler());
}

void TimerPlayoutScheduler::after(const SerialQueue& queue, double seconds, std::function<void()> work) {
    // NaN and infinities become 0 because converting them to the clock's integer ticks would be
    // undefined.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const std::uint64_t key = next_++;
    auto timer = std::make_unique<asio::steady_timer>(queue.strand());
    timer->expires_after(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
    std::weak_ptr<TimerPlayoutScheduler> weak = weak_from_this();
    timer->async_wait([weak, key, work = std::move(work)](const std::error_code& error) {
        auto self = weak.lock();
        if (!self || error) return;
        // A cancelled timer may still deliver success if it had already expired.
        if (self->timers_.erase(key) == 0) return;
        work();
    });
    timers_.emplace(key, std::move(timer));
}

void TimerPlayoutScheduler::cancelAll() {
    for (auto& [key, timer] : timers_) timer->cancel();
    timers_.clear();
}

}  // namespace tessam
