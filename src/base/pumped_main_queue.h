#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/main_queue.h"

namespace tessam {

// A main queue that runs its work only when the owning thread pumps it: tests
// step the "main thread" explicitly.
class PumpedMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override;

    // Runs everything queued now and what that work queues in turn; returns the count run.
    int runPending();
    // Pumps until the predicate holds or the timeout (seconds) runs out.
    bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
};

}  // namespace tessam
