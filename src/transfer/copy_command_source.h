#pragma once

#include <functional>

namespace tessam {

// Tells when the local user pressed the copy command (Control+C) on a real
// keyboard, in any application; input injected for the remote user does not
// count. It reports nothing else about what is typed.
class CopyCommandSource {
public:
    virtual ~CopyCommandSource() = default;
    // `onCopy` runs on the main thread at each press until stop().
    virtual void start(std::function<void()> onCopy) = 0;
    virtual void stop() = 0;
};

}  // namespace tessam
