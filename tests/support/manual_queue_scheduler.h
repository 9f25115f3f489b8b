/*
 * Runs one-shot and repeating work for serial queues in tests without real waiting. after() and
 * every() both store an entry through add(); advance() picks the earliest due entry, sets the
 * clock to its deadline, posts the work to the entry's queue and drains that queue before picking
 * again. A mutex guards the list and the serial number, since work running on a queue may schedule
 * more, and the cancel flag is atomic so that it can be set without the lock.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/manual_clock.h"
#include "base/queue_scheduler.h"

namespace tessam::test {

// A QueueScheduler driven by a ManualClock: work runs only inside
// advance(), in deadline order, each piece on its queue, which is drained
// before the next piece so what it starts is seen in order.
class ManualQueueScheduler final : public QueueScheduler {
public:
    explicit ManualQueueScheduler(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>())
        : clock_(std::move(clock)) {}

    std::shared_ptr<ScheduledWork> after(const SerialQueue& queue, double seconds,
                                         std::function<void()> work) override {
        // An interval of 0 marks the entry as one-shot.
        return add(queue, seconds, 0, std::move(work));
    }
    std::shared_ptr<ScheduledWork> every(const SerialQueue& queue, double interval,
                                         std::function<void()> work) override {
        // The first run comes one interval from now, not at once. With an interval of 2,
        // advance(5) from 0 runs the work at 2 and 4 and leaves the next deadline at 6.
        return add(queue, interval, interval, std::move(work));
    }

    void advance(double seconds) {
        const double end = clock_->uptime() + seconds;
        for (;;) {
            std::shared_ptr<Entry> due;
            {
                // Held only while choosing and rescheduling. Posting and draining happen after its
                // release, because work that calls after() or every() takes the same mutex.
                std::lock_guard lock(mutex_);
                // Done on each pass, so an entry cancelled by the previous piece is not chosen.
                std::erase_if(entries_, [](const auto& entry) { return entry->cancelled.load(); });
                for (auto& entry : entries_) {
                    if (entry->deadline > end) continue;
                    if (!due || entry->deadline < due->deadline ||
                        (entry->deadline == due->deadline && entry->order < due->order)) {
                        due = entry;
                    }
                }
                if (!due) break;
                clock_->setUptime(std::max(clock_->uptime(), due->deadline));
                if (due->interval > 0) {
                    // Steps from the old deadline, not from the clock, so the spacing stays even
                    // when a run comes late.
                    due->deadline += due->interval;
                } else {
                    std::erase(entries_, due);
                }
            }
            // The closure holds its own reference, as a one-shot entry has just left the list. The
            // flag is checked again on the queue, so work cancelled while waiting its turn does
            // not run.
            due->queue.post([due] {
                if (!due->cancelled) due->work();
            });
            // What the work posts back to its queue (a reply, a hop) runs too
            // before time moves on.
            for (int i = 0; i < 8; ++i) due->queue.drain();
        }
        clock_->setUptime(end);
    }

    // Work that is neither cancelled nor run yet (repeating work counts until cancelled).
    int pending() {
        std::lock_guard lock(mutex_);
        // Cancelled entries stay listed until the next advance(), hence the filter.
        return static_cast<int>(
            std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return !entry->cancelled; }));
    }

    std::shared_ptr<ManualClock> clock() const { return clock_; }

private:
    struct Entry final : ScheduledWork {
        Entry(SerialQueue q) : queue(std::move(q)) {}
        // Only sets the flag and keeps the closure, which may be running on its queue at that
        // moment.
        void cancel() override { cancelled = true; }
        bool isCancelled() const override { return cancelled; }
        SerialQueue queue;
        double deadline = 0;
        double interval = 0;
        std::function<void()> work;
        unsigned long long order = 0;
        std::atomic<bool> cancelled{false};
    };

    std::shared_ptr<ScheduledWork> add(const SerialQueue& queue, double delay, double interval,
                                       std::function<void()> work) {
        auto entry = std::make_shared<Entry>(queue);
        entry->deadline = clock_->uptime() + delay;
        entry->interval = interval;
        entry->work = std::move(work);
        std::lock_guard lock(mutex_);
        // Taken under the same lock as the insertion, so numbers follow list order and settle ties
        // between equal deadlines.
        entry->order = next_++;
        entries_.push_back(entry);
        return entry;
    }

    std::shared_ptr<ManualClock> clock_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    unsigned long long next_ = 0;
};

}  // namespace tessam::test
