#pragma once

#include <functional>
#include <vector>

namespace tessam {

// The end of a piece of main-thread work that others may wait for, once:
// waiters added before the end run when it comes, later ones run at once.
// Main thread only.
class Completion {
public:
    void finish() {
        if (done_) return;
        done_ = true;
        auto waiters = std::move(waiters_);
        for (auto& waiter : waiters) waiter();
    }
    void whenDone(std::function<void()> waiter) {
        if (done_) {
            waiter();
        } else {
            waiters_.push_back(std::move(waiter));
        }
    }
    bool isDone() const { return done_; }

private:
    bool done_ = false;
    std::vector<std::function<void()>> waiters_;
};

}  // namespace tessam
