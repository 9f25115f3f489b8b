/*
 * Runs queued closures on one private thread, earliest due time first. Immediate and delayed work
 * both end in an insertion into one time-ordered map under the mutex, followed by a wake-up; the
 * thread takes the front entry once it is due and runs it unlocked. Destruction lets the closure
 * in progress finish, then joins; entries still queued are dropped unrun.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/main_queue.h"
#include "base/main_timer.h"

namespace tessam::bench {

// A thread that plays one computer's main thread: posted work in order, and
// delayed work once its time (on the steady clock) has come.
class LoopThread final : public MainQueue, public MainTimer {
public:
    LoopThread() : thread_([this] { run(); }) {}
    ~LoopThread() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The smallest time point is due at once and sorts ahead of delayed entries, so posted work
    // also overtakes timers that are already due.
    void post(std::function<void()> work) override { at(Clock::time_point::min(), std::move(work)); }

    std::shared_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override {
        auto handle = std::make_shared<Handle>();
        at(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
           [handle, work = std::move(work)] {
               if (!handle->isCancelled()) work();
           });
        return handle;
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Handle final : ScheduledWork {
        void cancel() override { cancelled = true; }
        bool isCancelled() const override { return cancelled; }
        std::atomic<bool> cancelled{false};
    };

    void at(Clock::time_point when, std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            // The counter breaks ties: two posts share one time, and the keys (min, 4) and (min,
            // 5) keep them in order.
            work_.emplace(std::make_pair(when, next_++), std::move(work));
        }
        changed_.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (work_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto first = work_.begin();
            if (first->first.first > Clock::now()) {
                // Woken early by an insertion, the loop looks at the front again, as the new entry
                // may be due sooner.
                changed_.wait_until(lock, first->first.first);
                continue;
            }
            auto work = std::move(first->second);
            work_.erase(first);
            // The work may itself post or schedule, which takes this mutex.
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<Clock::time_point, unsigned long long>, std::function<void()>> work_;
    unsigned long long next_ = 0;
    bool stopping_ = false;
    // Declared last because the thread starts during construction and uses the members above at
    // once.
    std::thread thread_;
};

}  // namespace tessam::bench
