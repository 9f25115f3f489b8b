#pragma once

#include <string>

namespace tessam {

// What the user reads of a PulseAudio error: our Spanish words first, the
// sound server's own (English) words after them only as the detail.
class PulseFailure {
public:
    static std::string describe(int code);
};

}  // namespace tessam
