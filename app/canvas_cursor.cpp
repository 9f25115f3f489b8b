/*
 * Settles host cursor messages and local predictions into one pointer: both write current_, each
 * with its own stamp, and drawn() shows it until the newer stamp is staleAfter old.
 */
#include "canvas_cursor.h"

#include <algorithm>

namespace tessam {

bool CanvasCursor::receive(const std::optional<RemoteCursor>& cursor, double now) {
    // Cursor messages come thirty times a second, mostly unchanged.
    if (cursor == lastPacket_) return false;
    lastPacket_ = cursor;
    if (cursor && cursor->isValid()) {
        packetStamp_ = now;
        if (cursor->localOwner) {
            // Zero ends a running hold. After a prediction at 10.00, a message at 10.10 without
            // localOwner would otherwise still be held off; one at 10.20 would pass.
            localStamp_ = 0;
            current_ = cursor;
        } else if (now - localStamp_ > predictionHold || !current_) {
            current_ = cursor;
        }
    } else {
        current_.reset();
        packetStamp_ = 0;
    }
    return true;
}

bool CanvasCursor::predict(double x, double y, double now) {
    if (!lastPacket_ || lastPacket_->localOwner) return false;
    current_ = RemoteCursor{x, y, true, 0, false};
    localStamp_ = now;
    return true;
}

std::optional<RemoteCursor> CanvasCursor::drawn(double now) const {
    if (!current_ || !current_->visible) return std::nullopt;
    if (now - std::max(packetStamp_, localStamp_) >= staleAfter) return std::nullopt;
    return current_;
}

}  // namespace tessam
