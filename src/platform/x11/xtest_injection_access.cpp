/*
 * Asks the X server once, at construction, whether it offers XTEST, and combines that stored
 * answer with the connection's state and the session type whenever permission is asked.
 */
#include "platform/x11/xtest_injection_access.h"

#include <cstdlib>

#include <xcb/xtest.h>

#include "platform/permissions/desktop_session.h"

namespace tessam {

XTestInjectionAccess::XTestInjectionAccess(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {
    xcb_connection_t* c = connection_->raw();
    const auto* extension = xcb_get_extension_data(c, &xcb_test_id);
    // xtest_ stays false here, so allowed() refuses for this object's whole life.
    if (!extension || !extension->present) return;
    auto* reply = xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr);
    xtest_ = reply != nullptr;
    std::free(reply);
}

bool XTestInjectionAccess::allowed() { return xtest_ && !connection_->broken() && !DesktopSession::isWayland(); }

}  // namespace tessam
