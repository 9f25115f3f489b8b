#pragma once

#include <functional>

#include "platform/x11/raw_input_event.h"

namespace tessam {

// Reports every input event of the X server's devices while it runs. Main
// thread: `start`, `stop` and the callback.
class RawInputSource {
public:
    virtual ~RawInputSource() = default;
    // False when the server cannot report its devices' events. A second start
    // replaces the callback.
    virtual bool start(std::function<void(const RawInputEvent&)> onEvent) = 0;
    // No callback runs once this returns.
    virtual void stop() = 0;
};

}  // namespace tessam
