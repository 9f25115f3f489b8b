#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <asio/steady_timer.hpp>

#include "base/serial_queue.h"

namespace tessam {

// Delayed work on a serial queue, timed on the play-out clock. The receiver
// takes it as an interface so that tests move time by hand.
class PlayoutScheduler {
public:
    virtual ~PlayoutScheduler() = default;

    // Runs `work` on `queue` once `seconds` have passed (at once for 0 or
    // less). Called on `queue`.
    virtual void after(const SerialQueue& queue, double seconds, std::function<void()> work) = 0;

    // Drops all work not yet started; none of it runs any more. Called on the
    // queue the work was given for.
    virtual void cancelAll() = 0;
};

// The real one: one steady timer per piece of work, on the queue's strand.
class TimerPlayoutScheduler final : public PlayoutScheduler,
                                    public std::enable_shared_from_this<TimerPlayoutScheduler> {
public:
    static std::shared_ptr<TimerPlayoutScheduler> create();

    void after(const SerialQueue& queue, double seconds, std::function<void()> work) override;
    void cancelAll() override;

    std::size_t pending() const { return timers_.size(); }

private:
    TimerPlayoutScheduler() = default;

    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::unique_ptr<asio::steady_timer>> timers_;
};

}  // namespace tessam
