#pragma once

#include <functional>

namespace tessam {

// The thread that owns controller state and views. Work posted here runs there,
// in the order posted.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

}  // namespace tessam
