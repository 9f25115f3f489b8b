/*
 * Each one-shot tick checks how long ago heard() last ran and either schedules the next tick or
 * ends the watch with the callback.
 */
#include "transfer/silence_watchdog.h"

namespace tessam {

SilenceWatchdog::SilenceWatchdog(std::shared_ptr<MainTimer> timer, std::shared_ptr<const Clock> clock)
    : timer_(std::move(timer)), clock_(std::move(clock)) {}

void SilenceWatchdog::start(std::function<void()> onSilence) {
    stop();
    onSilence_ = std::move(onSilence);
    heard();
    schedule();
}

void SilenceWatchdog::heard() { lastActivity_ = clock_->uptime(); }

void SilenceWatchdog::stop() {
    if (tick_) tick_->cancel();
    tick_.reset();
    onSilence_ = nullptr;
}

void SilenceWatchdog::schedule() {
    if (!timer_) return;
    tick_ = timer_->after(tick, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->check();
    });
}

void SilenceWatchdog::check() {
    // With the last packet at 0 s, the tick at 120 s still passes and the one at 125 s fires.
    if (clock_->uptime() - lastActivity_ <= limit) {
        schedule();
        return;
    }
    // Taken out first because stop() clears it; the callback may then call start() again.
    auto onSilence = std::move(onSilence_);
    stop();
    if (onSilence) onSilence();
}

}  // namespace tessam
