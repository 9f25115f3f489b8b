#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "platform/x11/pixel_region.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// Finds what of our own windows shows on screen, so a capture can paint over
// it. A top-level window (a window manager frame included) is ours when it or
// a window inside it carries our process ID in _NET_WM_PID, as toolkits set
// it, or is one of the listed windows. Windows of other programs stacked
// above ours stay visible.
class OwnWindowFinder {
public:
    explicit OwnWindowFinder(std::shared_ptr<X11Connection> connection);

    // Root coordinates. `pid` 0 matches no process. Costs a few pipelined
    // round trips per top-level window.
    PixelRegion find(uint32_t pid, const std::vector<uint64_t>& windows);

private:
    struct TopLevel {
        xcb_window_t window = XCB_NONE;
        PixelRect rect;
        bool viewable = false;
        bool owned = false;
    };

    std::vector<TopLevel> topLevels();
    void markOwned(std::vector<TopLevel>& tops, uint32_t pid, const std::vector<uint64_t>& windows);

    std::shared_ptr<X11Connection> connection_;
    xcb_atom_t pidAtom_;
};

}  // namespace tessam
