#pragma once

#include <optional>

#include "wire/remote_cursor.h"

namespace tessam {

// The host's pointer as the remote canvas draws it: taken from the host's
// cursor messages, or predicted from this computer's mouse so that it does
// not lag. Times are seconds of system uptime; the caller passes them in.
class CanvasCursor {
public:
    // A prediction holds this long against cursor messages that follow it.
    static constexpr double predictionHold = 0.15;
    // A pointer that nothing moved for this long is no longer drawn.
    static constexpr double staleAfter = 1.0;

    // A cursor value from the host (none, valid or not). False when it
    // repeats the last one exactly: nothing changed.
    bool receive(const std::optional<RemoteCursor>& cursor, double now);
    // The local mouse is at x, y of the picture (0…1). Predicts the pointer
    // unless the host's own user holds it; false when nothing changed.
    bool predict(double x, double y, double now);
    // The pointer to draw at `now`, if any.
    std::optional<RemoteCursor> drawn(double now) const;

private:
    std::optional<RemoteCursor> current_;
    std::optional<RemoteCursor> lastPacket_;
    double packetStamp_ = 0;
    double localStamp_ = 0;
};

}  // namespace tessam
