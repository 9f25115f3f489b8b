/*
 * Turns pointer, button and key calls into XTEST requests on the shared connection. The requests
 * may sit in xcb's output buffer until flush() sends them, so a caller can batch several events.
 */
#include "platform/x11/xtest_input_sink.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <xcb/xtest.h>

namespace tessam {

namespace {

// XTEST carries 16-bit coordinates. Clamping turns 40000 into 32767, where a plain cast would wrap
// it to -25536.
std::int16_t coordinate(std::int32_t value) {
    return std::int16_t(std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                 std::numeric_limits<std::int16_t>::max()));
}

}  // namespace

void XTestInputSink::moveTo(std::int32_t x, std::int32_t y) {
    // Detail 0: absolute coordinates on the root window's screen.
    xcb_test_fake_input(connection_->raw(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root(), coordinate(x),
                        coordinate(y), 0);
}

void XTestInputSink::button(std::uint8_t button, bool down) {
    xcb_test_fake_input(connection_->raw(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

void XTestInputSink::key(std::uint8_t keycode, bool down) {
    xcb_test_fake_input(connection_->raw(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

// The pointer query also reports the modifier state, so no keymap is needed. Without a reply the
// lock counts as off.
bool XTestInputSink::capsLocked() {
    xcb_connection_t* c = connection_->raw();
    auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr);
    if (!reply) return false;
    const bool locked = (reply->mask & XCB_MOD_MASK_LOCK) != 0;
    std::free(reply);
    return locked;
}

void XTestInputSink::flush() { xcb_flush(connection_->raw()); }

}  // namespace tessam
