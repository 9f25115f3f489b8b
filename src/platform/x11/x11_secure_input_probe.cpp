#include "platform/x11/x11_secure_input_probe.h"

#include <cstdlib>

#include <xcb/screensaver.h>

namespace tessam {

X11SecureInputProbe::X11SecureInputProbe(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {
    const auto* extension = xcb_get_extension_data(connection_->raw(), &xcb_screensaver_id);
    screenSaver_ = extension && extension->present;
}

bool X11SecureInputProbe::engaged() { return screenSaverOn() || keyboardHeldElsewhere(); }

bool X11SecureInputProbe::screenSaverOn() {
    if (!screenSaver_) return false;
    xcb_connection_t* c = connection_->raw();
    auto* reply = xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, connection_->root()), nullptr);
    if (!reply) return connection_->broken();
    const bool on = reply->state == XCB_SCREENSAVER_STATE_ON;
    std::free(reply);
    return on;
}

bool X11SecureInputProbe::keyboardHeldElsewhere() {
    xcb_connection_t* c = connection_->raw();
    auto* reply = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, connection_->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    // No answer counts as taken: input must not go where nobody can tell.
    if (!reply) return true;
    const bool ours = reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    if (ours) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    return !ours;
}

}  // namespace tessam
