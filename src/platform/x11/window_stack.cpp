/*
 * Mirrors the root's children from X events alone. tops_ keeps them in stacking order, bottom
 * first, while inside_ maps each known window to the top-level that holds it, so that an event
 * deep in the tree can mark the right top-level stale. The caller seeds the list with reset, feeds
 * events to apply, looks again at stale entries and hands the findings to lookedAt. When apply
 * returns false the mirror no longer matches the server and has to be seeded again.
 */
#include "platform/x11/window_stack.h"

#include <algorithm>
#include <cstddef>

namespace tessam {

namespace {

// X gives the outer corner but a size without the border: 100x50 with a border of 2 covers 104x54
// from the same x and y.
PixelRect outerRect(int16_t x, int16_t y, uint16_t width, uint16_t height, uint16_t border) {
    return {x, y, int32_t(width) + 2 * border, int32_t(height) + 2 * border};
}

}  // namespace

WindowStack::WindowStack(xcb_window_t root, xcb_atom_t pidAtom) : root_(root), pidAtom_(pidAtom) {}

// Rectangles stay empty until the caller fills them in. version_ is raised, not reset, so a
// version remembered from before still differs.
void WindowStack::reset(const xcb_window_t* children, size_t count) {
    tops_.clear();
    inside_.clear();
    for (size_t i = 0; i < count; ++i) {
        TopLevel top;
        top.window = children[i];
        top.mapped = true;
        tops_.push_back(top);
        inside_[children[i]] = {children[i], false};
    }
    touch();
}

bool WindowStack::apply(const xcb_generic_event_t& event) {
    // The top bit only tells that an event came through SendEvent; it is masked off so that the
    // type compares equal.
    switch (event.response_type & 0x7F) {
        case XCB_CREATE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(event);
            if (e.parent == root_) {
                addOnTop(e.window, outerRect(e.x, e.y, e.width, e.height, e.border_width));
            } else {
                markContaining(e.parent, true);
            }
            return true;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            // The event arrives through the window it was selected on: through the root it
            // concerns a top-level, otherwise something inside one.
            if (e.event == root_) {
                remove(e.window);
            } else {
                markContaining(e.event, true);
                inside_.erase(e.window);
            }
            return true;
        }
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY: {
            // Both carry the event and the window first.
            const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
            // Mapping is tracked for the root's children only; reports through other windows are
            // accepted without effect.
            if (e.event != root_) return true;
            TopLevel* top = find(e.window);
            if (!top) return false;
            top->mapped = (event.response_type & 0x7F) == XCB_MAP_NOTIFY;
            touch();
            return true;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            if (e.event != root_) return true;
            TopLevel* top = find(e.window);
            if (!top) return false;
            // The new rectangle is stored even if restack then fails on an unknown sibling.
            top->rect = outerRect(e.x, e.y, e.width, e.height, e.border_width);
            touch();
            return restack(e.window, e.above_sibling);
        }
        case XCB_GRAVITY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_gravity_notify_event_t&>(event);
            if (e.event != root_) return true;
            TopLevel* top = find(e.window);
            if (!top) return false;
            top->rect.x = e.x;
            top->rect.y = e.y;
            touch();
            return true;
        }
        case XCB_CIRCULATE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_circulate_notify_event_t&>(event);
            if (e.event != root_) return true;
            return place(e.window, e.place == XCB_PLACE_ON_TOP);
        }
        case XCB_REPARENT_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
            if (e.event != root_) {
                markContaining(e.event, true);
            } else if (e.parent == root_) {
                // Its size is read when it is looked at.
                addOnTop(e.window, {e.x, e.y, 0, 0});
            } else {
                remove(e.window);
            }
            return true;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            // Unlike structure changes, a new pid counts on any known window, whether or not its
            // children were looked at.
            if (e.atom == pidAtom_) markContaining(e.window, false);
            return true;
        }
        default:
            return true;
    }
}

void WindowStack::lookedAt(xcb_window_t top, const std::vector<Seen>& seen) {
    // Old entries go first, so windows that have left this top-level stop marking it stale. The
    // top-level must be in `seen` itself, or its own later changes would find no entry.
    std::erase_if(inside_, [top](const auto& entry) { return entry.second.top == top; });
    for (const auto& window : seen) inside_[window.window] = {top, window.descended};
}

// Leaves version_ alone, so a caller that compares only versions does not notice this.
void WindowStack::markAllStale() {
    for (auto& top : tops_) top.stale = true;
}

// The pointer goes into tops_ and is good only until an entry is added, removed or moved.
WindowStack::TopLevel* WindowStack::find(xcb_window_t top) {
    const size_t index = indexOf(top);
    return index < tops_.size() ? &tops_[index] : nullptr;
}

size_t WindowStack::indexOf(xcb_window_t top) const {
    for (size_t i = 0; i < tops_.size(); ++i) {
        if (tops_[i].window == top) return i;
    }
    return tops_.size();
}

void WindowStack::addOnTop(xcb_window_t window, PixelRect rect) {
    TopLevel top;
    // A window already listed is taken out first, which prevents duplicates and keeps its drawn
    // and owned values. It starts unmapped because X creates windows that way, and a reparented
    // window that was mapped gets a new MapNotify afterwards.
    if (const size_t index = indexOf(window); index < tops_.size()) {
        top = tops_[index];
        tops_.erase(tops_.begin() + std::ptrdiff_t(index));
    }
    top.window = window;
    top.rect = rect;
    top.mapped = false;
    top.stale = true;
    tops_.push_back(top);
    // It may come out of another top-level; that one hears of it by itself.
    inside_[window] = {window, false};
    touch();
}

void WindowStack::remove(xcb_window_t top) {
    const size_t index = indexOf(top);
    if (index == tops_.size()) return;
    tops_.erase(tops_.begin() + std::ptrdiff_t(index));
    // The windows inside go too; otherwise their entries would name a top-level that no longer
    // exists.
    std::erase_if(inside_, [top](const auto& entry) { return entry.second.top == top; });
    touch();
}

void WindowStack::markContaining(xcb_window_t window, bool structure) {
    const auto it = inside_.find(window);
    // A child appearing in a window whose children were never looked at changes nothing that is
    // known, so it is ignored.
    if (it == inside_.end() || (structure && !it->second.descended)) return;
    if (TopLevel* top = find(it->second.top)) {
        top->stale = true;
        touch();
    }
}

bool WindowStack::restack(xcb_window_t window, xcb_window_t above) {
    const size_t index = indexOf(window);
    if (index == tops_.size()) return false;
    const TopLevel moved = tops_[index];
    // The window is removed before the sibling is looked up, so the index found is already right
    // for the insert. In [A, B, C], moving A above C leaves [B, C], finds C at 1 and inserts at 2,
    // giving [B, C, A]. No sibling means the bottom, index 0.
    tops_.erase(tops_.begin() + std::ptrdiff_t(index));
    size_t at = 0;
    if (above != XCB_NONE) {
        at = indexOf(above);
        if (at == tops_.size()) {
            // With an unknown sibling the window goes back to its old place, so the list stays
            // whole until the caller starts over.
            tops_.insert(tops_.begin() + std::ptrdiff_t(index), moved);
            return false;
        }
        ++at;
    }
    tops_.insert(tops_.begin() + std::ptrdiff_t(at), moved);
    touch();
    return true;
}

bool WindowStack::place(xcb_window_t window, bool onTop) {
    const size_t index = indexOf(window);
    if (index == tops_.size()) return false;
    const TopLevel moved = tops_[index];
    tops_.erase(tops_.begin() + std::ptrdiff_t(index));
    // The end of the list is the top of the stack, its beginning the bottom.
    tops_.insert(onTop ? tops_.end() : tops_.begin(), moved);
    touch();
    return true;
}

}  // namespace tessam
