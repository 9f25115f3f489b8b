// How received media are played: buffer, offset and volumes.
#include <algorithm>
#include <cmath>

#include "controller/tessam.h"

namespace tessam {

namespace {

constexpr double minimumJitter = 80;
constexpr double maximumJitter = 2000;
constexpr double fallbackJitter = 150;
constexpr double maximumOffset = 2000;
constexpr double timingSettle = 0.15;

}  // namespace

void Tessam::updatePlayback() {
    if (receiver_) {
        receiver_->configure(jitter_, offset_, static_cast<float>(programVolume_), static_cast<float>(voiceVolume_));
    }
}

void Tessam::applyTiming() {
    if (!receiver_) return;
    updatePlayback();
    receiver_->resetTiming();
}

void Tessam::scheduleTiming() {
    setJitter(std::clamp(std::isfinite(jitter_) ? jitter_ : fallbackJitter, minimumJitter, maximumJitter));
    setOffset(std::clamp(std::isfinite(offset_) ? offset_ : 0.0, -maximumOffset, maximumOffset));
    if (timingTask_) {
        timingTask_->cancel();
        timingTask_.reset();
    }
    if (!services_.mainTimer) return;
    const Uuid session = generation_;
    // Each change restarts the play-out clock, so a burst of them is applied once.
    timingTask_ = services_.mainTimer->after(timingSettle, [weak = weak_from_this(), session] {
        auto self = weak.lock();
        if (!self || self->generation_ != session) return;
        self->timingTask_.reset();
        self->applyTiming();
    });
}

}  // namespace tessam
