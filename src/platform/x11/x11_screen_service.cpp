/*
 * Serves display lists and pointer positions over one shared connection and creates capturers that
 * open their own. The mutex is held for the whole of each server query, so a reconnect cannot swap
 * the connection in the middle of one. displays() lets PlatformError through, whereas display()
 * and pointerLocation() turn it into an empty result.
 */
#include "platform/x11/x11_screen_service.h"

#include <cstdlib>

#include "media/devices/platform_error.h"
#include "platform/x11/x11_display_list.h"
#include "platform/x11/x11_screen_capturer.h"

namespace tessam {

X11ScreenService::X11ScreenService(std::string displayName) : displayName_(std::move(displayName)) {}

std::shared_ptr<X11Connection> X11ScreenService::connection() {
    if (!connection_ || connection_->broken()) connection_ = X11Connection::open(displayName_);
    return connection_;
}

std::vector<DisplayInfo> X11ScreenService::displays() {
    std::lock_guard lock(mutex_);
    return X11DisplayList::read(*connection());
}

std::optional<DisplayInfo> X11ScreenService::display(uint32_t id) {
    try {
        // The mutex is taken inside displays() and must not be held here, as std::mutex cannot be
        // locked twice by one thread.
        return X11DisplayList::find(displays(), id);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

std::optional<PointerLocation> X11ScreenService::pointerLocation() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<X11Connection> c;
    try {
        c = connection();
    } catch (const PlatformError&) {
        return std::nullopt;
    }
    auto* reply = xcb_query_pointer_reply(c->raw(), xcb_query_pointer(c->raw(), c->root()), nullptr);
    if (!reply) return std::nullopt;
    std::optional<PointerLocation> location;
    // Off this X screen the coordinates mean nothing here.
    if (reply->same_screen) location = PointerLocation{double(reply->root_x), double(reply->root_y)};
    free(reply);
    return location;
}

// Needs no lock: it reads only displayName_, which does not change after construction.
std::shared_ptr<ScreenCapturer> X11ScreenService::makeCapturer() { return X11ScreenCapturer::create(displayName_); }

}  // namespace tessam
