#pragma once

#include <functional>

namespace tessam {

// The moments of the desktop session that matter to a call.
class SystemEvents {
public:
    struct Handlers {
        std::function<void()> focusLost;         // the application lost the focus
        std::function<void()> willSleep;              // the computer is about to sleep
        std::function<void()> sessionInactive;  // another user's session took over
    };

    virtual ~SystemEvents() = default;
    // Handlers run on the main thread.
    virtual void observe(Handlers handlers) = 0;
};

}  // namespace tessam
