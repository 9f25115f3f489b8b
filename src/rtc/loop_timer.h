#pragma once

#include <functional>

typedef struct _GSource GSource;

namespace tessam::rtc {

// A one-shot timer on the network thread it is started on; use it only there. Cancelled when
// restarted or destroyed, so its handler never outlives its owner.
class LoopTimer {
public:
    LoopTimer() = default;
    ~LoopTimer() { cancel(); }
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    void start(unsigned milliseconds, std::function<void()> handler);
    void cancel();
    bool active() const { return source_ != nullptr; }

private:
    static int fire(void* data);

    GSource* source_ = nullptr;
    std::function<void()> handler_;
};

}  // namespace tessam::rtc
