#include "platform/x11/x11_shortcut_capture.h"

#include <cstdlib>

namespace tessam {

bool X11ShortcutCapture::start(std::uint32_t window) {
    // Grabbing again is harmless and finds out whether the grab still holds:
    // the server drops it when the window stops being viewable.
    auto* reply = xcb_grab_keyboard_reply(
        connection_, xcb_grab_keyboard(connection_, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    grabbed_ = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return grabbed_;
}

void X11ShortcutCapture::stop() {
    if (!grabbed_) return;
    grabbed_ = false;
    xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
}

}  // namespace tessam
