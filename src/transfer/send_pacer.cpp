#include "transfer/send_pacer.h"

#include <algorithm>

namespace tessam {

SendPacer::SendPacer(double perSecond, double burst) : perSecond_(perSecond), burst_(std::max(1.0, burst)), tokens_(burst_) {}

void SendPacer::refill(double now) {
    if (now > last_) tokens_ = std::min(burst_, tokens_ + (now - last_) * perSecond_);
    last_ = std::max(last_, now);
}

double SendPacer::wait(double now) {
    if (perSecond_ <= 0) return 0;
    refill(now);
    // A hair of slack, so rounding never asks for a wait too short to move the clock.
    return tokens_ >= 1 - 1e-9 ? 0 : (1 - tokens_) / perSecond_;
}

void SendPacer::take(double now) {
    if (perSecond_ <= 0) return;
    refill(now);
    tokens_ -= 1;
}

void SendPacer::reset(double now) {
    tokens_ = burst_;
    last_ = now;
}

}  // namespace tessam
