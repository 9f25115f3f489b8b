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
        // Given back before this returns: held any longer, the grab would
        // keep the keyboard from the host's own programs, so the release
        // waits for a round trip that the server answers after it.
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    return !ours;
}

}  // namespace tessam
