#include "platform/x11/x11_secure_input_probe.h"

#include <cstdlib>

namespace tessam {

X11SecureInputProbe::X11SecureInputProbe(std::shared_ptr<X11Connection> connection, SessionLocked sessionLocked)
    : connection_(std::move(connection)), sessionLocked_(std::move(sessionLocked)) {}

bool X11SecureInputProbe::engaged() { return (sessionLocked_ && sessionLocked_()) || keyboardHeldElsewhere(); }

bool X11SecureInputProbe::keyboardHeldElsewhere() {
    xcb_connection_t* c = connection_->raw();
    auto* reply = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, connection_->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    // No answer counts as taken: input must not go where nobody can tell.
    if (!reply) return true;
    const bool ours = reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    if (ours) {
        // Sent now: held until the connection's next flush, the grab would
        // keep the keyboard from the host's own programs.
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    return !ours;
}

}  // namespace tessam
