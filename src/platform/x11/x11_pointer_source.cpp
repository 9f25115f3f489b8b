/*
 * Answers where the pointer is and where a display lies, in root window coordinates, by asking the
 * X server on each call. Both queries first go through connection(), which replaces a broken
 * connection or opens the first one. Failures come back as an empty result instead of an
 * exception, so the caller can simply ask again later.
 */
#include "platform/x11/x11_pointer_source.h"

#include <cstdlib>

#include "media/devices/platform_error.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_display_list.h"

namespace tessam {

X11PointerSource::X11PointerSource(std::string displayName) : displayName_(std::move(displayName)) {}

X11PointerSource::~X11PointerSource() = default;

// The returned pointer is borrowed from connection_ and holds until a later call replaces it. A
// failed open leaves connection_ empty, so the next call tries again.
X11Connection* X11PointerSource::connection() {
    if (connection_ && connection_->broken()) connection_.reset();
    if (!connection_) {
        try {
            connection_ = X11Connection::open(displayName_);
        } catch (const PlatformError&) {
            return nullptr;
        }
    }
    return connection_.get();
}

std::optional<DesktopPoint> X11PointerSource::position() {
    auto* x = connection();
    if (!x) return std::nullopt;
    auto* reply = xcb_query_pointer_reply(x->raw(), xcb_query_pointer(x->raw(), x->root()), nullptr);
    if (!reply) return std::nullopt;
    // On another X screen the root coordinates say nothing about this one.
    std::optional<DesktopPoint> point;
    if (reply->same_screen) point = DesktopPoint{double(reply->root_x), double(reply->root_y)};
    free(reply);
    return point;
}

// The list is read afresh each time, so moved or resized monitors show up at once. ID 0 gives the
// main display.
std::optional<DesktopRect> X11PointerSource::bounds(std::uint32_t displayID) {
    auto* x = connection();
    if (!x) return std::nullopt;
    try {
        auto display = X11DisplayList::find(X11DisplayList::read(*x), displayID);
        if (!display) return std::nullopt;
        return DesktopRect{double(display->x), double(display->y), double(display->width), double(display->height)};
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

}  // namespace tessam
