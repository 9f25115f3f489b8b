/*
 * Holds posted work until a thread pumps it, one item at a time in posting order.
 */
#include "base/pumped_main_queue.h"

#include <chrono>

namespace tessam {

void PumpedMainQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    changed_.notify_all();
}

int PumpedMainQueue::runPending() {
    int count = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (work_.empty()) return count;
            next = std::move(work_.front());
            work_.pop_front();
        }
        // Runs unlocked so that the work can post more; work that keeps posting itself would keep
        // this loop from returning.
        next();
        ++count;
    }
}

bool PumpedMainQueue::runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        runPending();
        if (predicate()) return true;
        std::unique_lock lock(mutex_);
        // Only new work or the deadline ends this wait, so a predicate made true without a post is
        // noticed at the timeout. One last pump and check then decide the result.
        if (!changed_.wait_until(lock, deadline, [this] { return !work_.empty(); })) {
            lock.unlock();
            runPending();
            return predicate();
        }
    }
}

}  // namespace tessam
