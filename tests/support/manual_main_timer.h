/*
 * Runs delayed work in tests without real waiting. after() stores an entry with a deadline and a
 * serial number; advance() repeatedly picks the earliest due entry, moves the clock to its
 * deadline and runs it on the calling thread. The returned handle is the stored entry itself, so
 * cancelling it works even from other work in the same advance(). Nothing is locked, so use it
 * from one thread.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "base/main_timer.h"
#include "base/manual_clock.h"

namespace tessam {

// A MainTimer driven by a ManualClock: work runs only inside advance(), in
// deadline order, once its deadline has passed, whether or not its handle was kept.
class ManualMainTimer final : public MainTimer {
public:
    explicit ManualMainTimer(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>())
        : clock_(std::move(clock)) {}

    std::shared_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override {
        auto entry = std::make_shared<Entry>();
        // Inside advance() the clock stands at the running work's deadline. In advance(5) from 0,
        // work due at 2 that asks for 3 more seconds gets deadline 5 and still runs in that call.
        entry->deadline = clock_->uptime() + seconds;
        entry->work = std::move(work);
        entry->order = next_++;
        entries_.push_back(entry);
        return entry;
    }

    void advance(double seconds) {
        const double end = clock_->uptime() + seconds;
        // Scans again after each piece, because work may add or cancel entries. Equal deadlines
        // run in the order they were added.
        for (;;) {
            std::shared_ptr<Entry> due;
            for (auto& entry : entries_) {
                if (entry->cancelled || entry->fired || entry->deadline > end) continue;
                if (!due || entry->deadline < due->deadline ||
                    (entry->deadline == due->deadline && entry->order < due->order)) {
                    due = entry;
                }
            }
            if (!due) break;
            // Keeps the clock from stepping back when a deadline has already passed, for instance
            // after a negative delay.
            clock_->setUptime(std::max(clock_->uptime(), due->deadline));
            // Marked and moved out before the call: the entry cannot be picked twice, and work
            // that cancels its own handle does not destroy the closure it is running in.
            due->fired = true;
            auto work = std::move(due->work);
            if (work) work();
        }
        clock_->setUptime(end);
        std::erase_if(entries_, [](const std::shared_ptr<Entry>& entry) { return entry->cancelled || entry->fired; });
    }

    // Work that is neither cancelled nor run yet.
    int pending() const {
        return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const std::shared_ptr<Entry>& entry) {
            return !entry->cancelled && !entry->fired;
        }));
    }

    const ManualClock& clock() const { return *clock_; }

private:
    struct Entry final : ScheduledWork {
        void cancel() override {
            cancelled = true;
            // Releases what the closure captured at once, though the entry stays listed until
            // advance() clears it out.
            work = nullptr;
        }
        bool isCancelled() const override { return cancelled; }
        double deadline = 0;
        std::function<void()> work;
        unsigned long long order = 0;
        bool cancelled = false;
        bool fired = false;
    };

    std::shared_ptr<ManualClock> clock_;
    std::vector<std::shared_ptr<Entry>> entries_;
    unsigned long long next_ = 0;
};

}  // namespace tessam
