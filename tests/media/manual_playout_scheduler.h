#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/manual_clock.h"
#include "media/playout_scheduler.h"

namespace tessam::test {

// A PlayoutScheduler on a ManualClock: work runs only inside advance(), in
// deadline order, each on its queue with the clock at its deadline.
class ManualPlayoutScheduler final : public PlayoutScheduler {
public:
    explicit ManualPlayoutScheduler(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

    // Waits, after each piece of work, for what it handed on to other queues
    // (the receiver's decoding), with the clock still at its deadline.
    std::function<void()> settle;

    void after(const SerialQueue& queue, double seconds, std::function<void()> work) override {
        std::lock_guard guard(mutex_);
        entries_.push_back({clock_->hostTime() + std::max(0.0, seconds), next_++, queue, std::move(work)});
    }

    void cancelAll() override {
        std::lock_guard guard(mutex_);
        entries_.clear();
    }

    // Moves both clocks forward by `seconds`, running what falls due on the way.
    void advance(double seconds) { advanceTo(clock_->hostTime() + seconds); }

    void advanceTo(double end) {
        for (;;) {
            std::optional<Entry> due;
            {
                std::lock_guard guard(mutex_);
                auto earliest = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                    return a.deadline < b.deadline || (a.deadline == b.deadline && a.order < b.order);
                });
                if (earliest == entries_.end() || earliest->deadline > end) break;
                due = std::move(*earliest);
                entries_.erase(earliest);
            }
            if (due->deadline > clock_->hostTime()) clock_->advance(due->deadline - clock_->hostTime());
            due->queue.post(std::move(due->work));
            due->queue.drain();
            if (settle) settle();
        }
        if (end > clock_->hostTime()) clock_->advance(end - clock_->hostTime());
    }

    std::size_t pending() const {
        std::lock_guard guard(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        double deadline;
        std::uint64_t order;
        SerialQueue queue;
        std::function<void()> work;
    };

    std::shared_ptr<ManualClock> clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t next_ = 0;
};

}  // namespace tessam::test
