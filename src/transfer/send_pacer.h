#pragma once

namespace tessam {

// Keeps chunks under a rate the receiving link accepts: a token bucket of
// `burst` chunks refilled at `perSecond`. A LAN link ends the session when
// more than 800 packets arrive within a second, which a fast network would
// otherwise reach. Times are seconds on one monotonic clock.
class SendPacer {
public:
    // perSecond 0 paces nothing.
    SendPacer(double perSecond, double burst);

    // How long to wait before the next chunk may go; 0 when it may go now.
    double wait(double now);
    // One chunk went.
    void take(double now);
    // A new transfer starts with a full bucket.
    void reset(double now);

private:
    void refill(double now);

    double perSecond_;
    double burst_;
    double tokens_;
    double last_ = 0;
};

}  // namespace tessam
