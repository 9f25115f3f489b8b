#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/pixel_region.h"

namespace tessam {

// Which rows a capture that alternates between two pictures must read into
// the older one so that it shows the screen now: what the server reports
// drawn since the last frame, where our windows and the pointer were painted
// then and where now, and what the older picture missed of the newest.
// Display coordinates throughout.
class FrameChanges {
public:
    // What the capture painted over the screen's own pixels.
    struct Overlay {
        PixelRegion own;                  // our windows, in black
        std::optional<PixelRect> cursor;  // the pointer, when drawn
        uint32_t cursorSerial = 0;        // which pointer image
        bool operator==(const Overlay&) const = default;
    };

    FrameChanges(int32_t width, int32_t height);

    // Forgets both pictures (a failed read, a new size): the next frame is
    // read whole.
    void reset();

    // Rows to read for a frame that paints `overlay`, given what the server
    // reports drawn since the last plan (none: it cannot tell, anything may
    // have changed). Empty: the newest picture already is this frame.
    std::vector<RowSpan> plan(const std::optional<std::vector<PixelRect>>& drawn, const Overlay& overlay);

    // The older picture now holds the planned frame with `painted` over it
    // (more than planned when our windows moved during the read); it becomes
    // the newest.
    void taken(const Overlay& painted);

private:
    std::vector<RowSpan> rowsOf(const std::vector<PixelRect>& rects) const;

    PixelRect screen_;
    bool newest_ = false;            // the newest picture holds a frame
    Overlay last_;                   // painted over the newest picture
    Overlay planned_;
    std::vector<PixelRect> changed_;  // where the planned frame may differ from the newest
    std::vector<PixelRect> missed_;   // where the older picture may differ from the newest
};

}  // namespace tessam
