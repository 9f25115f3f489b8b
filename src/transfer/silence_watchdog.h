#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/main_timer.h"

namespace tessam {

// Ends a transfer once the other computer has sent nothing for more than 120
// seconds, looking every 5 seconds. Lives on the main thread.
class SilenceWatchdog final : public std::enable_shared_from_this<SilenceWatchdog> {
public:
    static constexpr double limit = 120;
    static constexpr double tick = 5;

    SilenceWatchdog(std::shared_ptr<MainTimer> timer, std::shared_ptr<const Clock> clock);

    // Starts (or restarts) counting from now; `onSilence` runs once at the first
    // tick that finds the limit passed.
    void start(std::function<void()> onSilence);
    // A packet arrived from the other computer.
    void heard();
    void stop();

    bool running() const { return static_cast<bool>(tick_); }

private:
    void schedule();
    void check();

    std::shared_ptr<MainTimer> timer_;
    std::shared_ptr<const Clock> clock_;
    std::function<void()> onSilence_;
    std::shared_ptr<ScheduledWork> tick_;
    double lastActivity_ = 0;
};

}  // namespace tessam
