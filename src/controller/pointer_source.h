#pragma once

#include <cstdint>
#include <optional>

namespace tessam {

// A point or rectangle on the virtual desktop, in logical pixels, with the
// origin at its top left and y growing downwards.
struct DesktopPoint {
    double x = 0;
    double y = 0;
};

struct DesktopRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Half-open, as a pixel grid is: the right and bottom edges lie outside.
    bool contains(const DesktopPoint& point) const {
        return point.x >= x && point.y >= y && point.x < x + width && point.y < y + height;
    }
};

// Where the host's own pointer is, for the cursor messages that replace the
// pointer drawn into the video. Called on the main thread, thirty times a
// second while those messages run, so each answer must be quick.
class PointerSource {
public:
    virtual ~PointerSource() = default;
    // The pointer now; none when the display server cannot tell.
    virtual std::optional<DesktopPoint> position() = 0;
    // Where a shareable display lies; 0 is the main display. None when it is
    // not there (any more).
    virtual std::optional<DesktopRect> bounds(std::uint32_t displayID) = 0;
};

}  // namespace tessam
