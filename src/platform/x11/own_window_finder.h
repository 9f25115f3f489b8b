#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "platform/x11/pixel_region.h"
#include "platform/x11/window_stack.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// Finds what of our own windows shows on screen, so a capture can paint over
// it. A top-level window (a window manager frame included) is ours when it or
// a window inside it carries our process ID in _NET_WM_PID, as toolkits set
// it, or is one of the listed windows. Windows of other programs stacked
// above ours stay visible.
// It follows the desktop through the server's events rather than asking each
// time: a new top-level window, or one whose inside or _NET_WM_PID changed,
// is looked at once, in a few round trips for all of them together.
class OwnWindowFinder {
public:
    explicit OwnWindowFinder(std::shared_ptr<X11Connection> connection);

    // Reads the events waiting on the connection. The finder is the
    // connection's only reader: events about anything but windows are dropped.
    void readEvents();

    // Root coordinates, as the server had the windows just before it handled
    // request number `before`, whose answer must have arrived (and with it
    // every event before it). `pid` 0 matches no process. Watches the desktop
    // from the first call on; costs no round trip while no window appears or
    // changes hands.
    PixelRegion find(uint32_t pid, const std::vector<uint64_t>& windows, uint32_t before);

private:
    using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

    void watch();
    bool applyBefore(uint32_t before);
    void lookAtStale();
    void computeRegion();

    std::shared_ptr<X11Connection> connection_;
    xcb_atom_t pidAtom_;
    WindowStack stack_;
    bool watching_ = false;
    uint32_t watchedFrom_ = 0;  // events before this request are in the tree read then
    std::deque<Event> pending_;
    uint32_t pid_ = 0;
    std::vector<uint64_t> windows_;
    PixelRegion region_;
    uint64_t regionVersion_ = ~uint64_t(0);
};

}  // namespace tessam
