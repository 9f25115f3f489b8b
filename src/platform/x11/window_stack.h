#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <xcb/xcb.h>

#include "platform/x11/pixel_region.h"

namespace tessam {

// The windows directly under the root, bottom to top, kept as the server's
// structure events describe them, and the windows looked at inside each.
// Knows which top-level windows must be looked at again: new ones, and those
// whose inside or _NET_WM_PID changed. No connection: it only reads events.
class WindowStack {
public:
    struct TopLevel {
        xcb_window_t window = XCB_NONE;
        PixelRect rect;       // border included
        bool mapped = false;  // for a child of the root: viewable
        bool drawn = true;    // false for input-only windows
        bool owned = false;
        bool stale = true;    // to be looked at again
    };

    WindowStack(xcb_window_t root, xcb_atom_t pidAtom);

    // Starts over from the root's children, bottom to top; all to be looked
    // at, and taken as mapped until then.
    void reset(const xcb_window_t* children, size_t count);

    // Applies one event of the connection; others than structure and
    // _NET_WM_PID changes are ignored. False when the event does not fit what
    // is known: start over from the tree.
    bool apply(const xcb_generic_event_t& event);

    // A window seen when looking at a top-level; `descended`: its children
    // were looked at too, so their comings and goings count.
    struct Seen {
        xcb_window_t window = XCB_NONE;
        bool descended = false;
    };
    // What looking at `top` found, itself first; replaces what was known.
    void lookedAt(xcb_window_t top, const std::vector<Seen>& seen);

    void markAllStale();
    std::vector<TopLevel>& tops() { return tops_; }
    TopLevel* find(xcb_window_t top);

    // Grows whenever what shows on screen may have changed.
    uint64_t version() const { return version_; }
    void touch() { ++version_; }

private:
    struct Inside {
        xcb_window_t top = XCB_NONE;
        bool descended = false;
    };

    size_t indexOf(xcb_window_t top) const;  // tops_.size() when unknown
    void addOnTop(xcb_window_t window, PixelRect rect);
    void remove(xcb_window_t top);
    void markContaining(xcb_window_t window, bool structure);
    bool restack(xcb_window_t window, xcb_window_t above);
    bool place(xcb_window_t window, bool onTop);

    xcb_window_t root_;
    xcb_atom_t pidAtom_;
    std::vector<TopLevel> tops_;
    std::unordered_map<xcb_window_t, Inside> inside_;  // tops included, mapped to themselves
    uint64_t version_ = 0;
};

}  // namespace tessam
