#pragma once

#include <cstdint>
#include <vector>

namespace tessam {

struct ScreenCaptureSettings {
    // Frames come no closer together than this (at most 25 a second by default).
    double frameInterval = 1.0 / 25.0;
    // Draw the pointer into the picture.
    bool showsCursor = true;
    // Paint over every window of this process, so they never reach the peer.
    bool excludesOwnWindows = true;
    // Further native window IDs to paint over (with their frames).
    std::vector<uint64_t> excludedWindows;
};

}  // namespace tessam
