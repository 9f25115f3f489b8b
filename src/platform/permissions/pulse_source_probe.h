#pragma once

#include <optional>

namespace tessam {

// Asks the sound server (PulseAudio, or PipeWire through its Pulse service)
// which capture sources it has.
class PulseSourceProbe {
public:
    // The number of sources that are real inputs (monitors of outputs do not
    // count), or nothing when the server cannot be reached within the time limit.
    static std::optional<int> inputSourceCount(double timeoutSeconds = 1.0);
};

}  // namespace tessam
