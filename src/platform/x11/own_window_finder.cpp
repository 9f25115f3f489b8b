/*
 * Computes the screen area where the windows of one process, or windows named one by one, are
 * visible. The X server's window events keep a local stack of top-level windows up to date, so the
 * tree is read in full only when watching starts or the events no longer suffice. find drives it
 * all: it collects events, applies those older than a given request, looks again at stale windows
 * and rebuilds the region if the stack's version changed. Events carry request numbers, and
 * comparing these is what ties the region to a moment.
 */
#include "platform/x11/own_window_finder.h"

#include <algorithm>

namespace tessam {

namespace {

// Frame, wrapper, client: deep enough for the common window managers.
constexpr int maxDepth = 3;
// Events kept while nobody asks (the capture stopped painting over us):
// beyond this the finder lets go and reads the tree again when asked.
constexpr size_t maxPending = 4096;

bool aboutWindows(const xcb_generic_event_t& event) {
    // The top bit only marks events sent by another client, so it is masked off. Errors have type
    // 0 and fall to the default, which drops those from requests to windows that vanished.
    switch (event.response_type & 0x7F) {
        case XCB_CREATE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_GRAVITY_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_PROPERTY_NOTIFY:
            return true;
        default:
            return false;
    }
}

// Request numbers wrap around; this one came before `than`.
bool earlier(uint32_t sequence, uint32_t than) { return int32_t(sequence - than) < 0; }

}  // namespace

OwnWindowFinder::OwnWindowFinder(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)),
      pidAtom_(connection_->atom("_NET_WM_PID")),
      stack_(connection_->root(), pidAtom_) {}

void OwnWindowFinder::readEvents() {
    // Empties the connection's whole queue: events that aren't about windows are discarded here,
    // so no other reader of this connection would get them.
    while (auto* raw = xcb_poll_for_event(connection_->raw())) {
        Event event(raw, &std::free);
        if (watching_ && aboutWindows(*event)) pending_.push_back(std::move(event));
    }
    if (pending_.size() > maxPending) {
        pending_.clear();
        // With events lost the stack can't be brought up to date any more; this makes the next
        // find read the tree again.
        watching_ = false;
    }
}

// `before` is a request number: only events from ahead of that request count, so the region can
// match a picture taken by it. Events are collected even when nothing is asked for, which keeps
// the queue from growing.
PixelRegion OwnWindowFinder::find(uint32_t pid, const std::vector<uint64_t>& windows, uint32_t before) {
    readEvents();
    if (pid == 0 && windows.empty()) return {};
    // Ownership was judged for the old process and list, so each window has to be looked at again.
    if (pid != pid_ || windows != windows_) {
        pid_ = pid;
        windows_ = windows;
        stack_.markAllStale();
    }
    // A failed applyBefore means the stack could not follow an event; watch then starts over from
    // a fresh tree.
    if (!watching_ || !applyBefore(before)) watch();
    lookAtStale();
    if (stack_.version() != regionVersion_) computeRegion();
    return region_;
}

void OwnWindowFinder::watch() {
    xcb_connection_t* c = connection_->raw();
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Events are selected before the tree is queried, so a change in between is reported, perhaps
    // twice, but not missed. The numbers sort out the overlap.
    xcb_change_window_attributes(c, connection_->root(), XCB_CW_EVENT_MASK, &mask);
    const auto cookie = xcb_query_tree(c, connection_->root());
    watchedFrom_ = cookie.sequence;
    auto* tree = xcb_query_tree_reply(c, cookie, nullptr);
    if (tree) {
        stack_.reset(xcb_query_tree_children(tree), size_t(xcb_query_tree_children_length(tree)));
    } else {
        stack_.reset(nullptr, 0);
    }
    free(tree);
    watching_ = true;
    // The reply has arrived, so events sent ahead of it can be collected now and the outdated ones
    // dropped.
    readEvents();
    // What happened before the tree was read is in it already.
    while (!pending_.empty() && earlier(pending_.front()->full_sequence, watchedFrom_)) pending_.pop_front();
}

bool OwnWindowFinder::applyBefore(uint32_t before) {
    // Events at or after `before` stay queued for a later call. The comparison survives
    // wrap-around: 0xFFFFFFFE against 3 gives a difference of -5, so it counts as earlier.
    while (!pending_.empty() && earlier(pending_.front()->full_sequence, before)) {
        const Event event = std::move(pending_.front());
        pending_.pop_front();
        if (!earlier(event->full_sequence, watchedFrom_) && !stack_.apply(*event)) return false;
    }
    return true;
}

// Goes through the stale windows level by level, down to maxDepth below the top. All requests of a
// level are sent before the first reply is awaited, which costs about one round trip per level
// instead of several per window. Nodes keep an index into tops, so the stack must not be reordered
// until the end; that is why no events are applied in here.
void OwnWindowFinder::lookAtStale() {
    auto& tops = stack_.tops();
    struct Node {
        size_t top;
        xcb_window_t window;
    };
    std::vector<Node> level;
    for (size_t i = 0; i < tops.size(); ++i) {
        // An unmapped window is looked at when it shows.
        if (tops[i].stale && tops[i].mapped) level.push_back({i, tops[i].window});
    }
    if (level.empty()) return;
    xcb_connection_t* c = connection_->raw();
    std::vector<std::vector<WindowStack::Seen>> seen(tops.size());
    std::vector<bool> owned(tops.size(), false);
    for (int depth = 0; depth <= maxDepth && !level.empty(); ++depth) {
        const bool descend = depth < maxDepth;
        // Position, state and class matter only for the top-level window, whose rectangle stands
        // for everything inside it.
        std::vector<xcb_get_window_attributes_cookie_t> attributes(depth == 0 ? level.size() : 0);
        std::vector<xcb_get_geometry_cookie_t> geometries(depth == 0 ? level.size() : 0);
        std::vector<xcb_get_property_cookie_t> pids(level.size());
        std::vector<xcb_query_tree_cookie_t> trees(descend ? level.size() : 0);
        for (size_t i = 0; i < level.size(); ++i) {
            const xcb_window_t w = level[i].window;
            // Watched before it is read, so that no change slips in between.
            const uint32_t mask =
                XCB_EVENT_MASK_PROPERTY_CHANGE | (descend ? uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY) : 0u);
            xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
            if (depth == 0) {
                attributes[i] = xcb_get_window_attributes(c, w);
                geometries[i] = xcb_get_geometry(c, w);
            }
            // Length 1 counts 32-bit units, so at most one process number comes back.
            pids[i] = xcb_get_property(c, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1);
            if (descend) trees[i] = xcb_query_tree(c, w);
        }
        std::vector<Node> next;
        for (size_t i = 0; i < level.size(); ++i) {
            const size_t t = level[i].top;
            if (depth == 0) {
                auto* attr = xcb_get_window_attributes_reply(c, attributes[i], nullptr);
                auto* geometry = xcb_get_geometry_reply(c, geometries[i], nullptr);
                // Gone meanwhile: its end is among the events to come.
                tops[t].mapped = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
                // Input-only windows draw nothing and hide nothing.
                tops[t].drawn = attr && attr->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
                if (geometry) {
                    const int32_t border = geometry->border_width;
                    // X gives the outer corner but the size without borders: 800 × 600 with a
                    // border of 2 covers 804 × 604.
                    tops[t].rect = PixelRect{int32_t(geometry->x), int32_t(geometry->y),
                                             int32_t(geometry->width) + 2 * border, int32_t(geometry->height) + 2 * border};
                }
                free(attr);
                free(geometry);
            }
            // One match at any depth marks the whole top-level window as ours, so a client inside
            // a window manager's frame claims the frame too.
            if (std::find(windows_.begin(), windows_.end(), uint64_t(level[i].window)) != windows_.end()) {
                owned[t] = true;
            }
            bool labelled = false;
            if (auto* reply = xcb_get_property_reply(c, pids[i], nullptr)) {
                // A window without the property still gets a reply, with type none and no value,
                // so the value may be read only after these checks.
                if (reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
                    xcb_get_property_value_length(reply) >= 4) {
                    labelled = true;
                    if (pid_ != 0 && *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == pid_) {
                        owned[t] = true;
                    }
                }
                free(reply);
            }
            // A labelled window is a client: its children belong to it. Still
            // look inside when explicit windows are asked for, which may be
            // children of a client.
            const bool inside = descend && !owned[t] && (!labelled || !windows_.empty());
            seen[t].push_back({level[i].window, inside});
            if (!descend) continue;
            // Taken even when the children aren't wanted, because an unclaimed reply would stay
            // stored in the connection.
            auto* tree = xcb_query_tree_reply(c, trees[i], nullptr);
            if (!tree) continue;
            if (inside) {
                const xcb_window_t* children = xcb_query_tree_children(tree);
                const int count = xcb_query_tree_children_length(tree);
                for (int k = 0; k < count; ++k) next.push_back({t, children[k]});
            }
            free(tree);
        }
        level = std::move(next);
    }
    for (size_t t = 0; t < tops.size(); ++t) {
        // Not looked at this time: fresh windows keep their earlier answer, and unmapped ones stay
        // stale until they show.
        if (seen[t].empty()) continue;
        tops[t].owned = owned[t];
        tops[t].stale = false;
        stack_.lookedAt(tops[t].window, seen[t]);
    }
    stack_.touch();
}

void OwnWindowFinder::computeRegion() {
    // Rebuilt from nothing, since order decides the result: if ours covers columns 0–99 and a
    // stranger above it covers 0–49, only 50–99 remain, but with ours on top all 100 do.
    region_ = {};
    // Bottom to top: our windows add area, every other window above takes it away.
    for (const auto& top : stack_.tops()) {
        if (!top.mapped || !top.drawn) continue;
        if (top.owned) {
            region_.add(top.rect);
        } else {
            region_.subtract(top.rect);
        }
    }
    // Remembered so that find can return the same region until the stack changes again.
    regionVersion_ = stack_.version();
}

}  // namespace tessam
