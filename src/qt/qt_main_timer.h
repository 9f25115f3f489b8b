#pragma once

#include "base/main_timer.h"

namespace tessam {

// MainTimer on the Qt event loop of the main thread (QTimer, monotonic).
class QtMainTimer final : public MainTimer {
public:
    std::shared_ptr<ScheduledWork> after(double seconds, std::function<void()> work) override;

    static std::shared_ptr<MainTimer> shared();
};

}  // namespace tessam
