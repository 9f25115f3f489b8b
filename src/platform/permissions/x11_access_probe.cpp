/*
 * Probes the X display through short-lived connections, each closed by its smart pointer on every
 * return path. The checks share connectToDisplay(), which turns a failed connection into null, and
 * then make at most one request and wait for its reply. A missing reply counts as a refusal.
 */
#include "platform/permissions/x11_access_probe.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace tessam {
namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

Connection connectToDisplay(int* screenNumber) {
    Connection connection(xcb_connect(nullptr, screenNumber));
    // xcb_connect() reports failure through an error state on a non-null connection, so a null
    // check alone would not notice it.
    if (connection && xcb_connection_has_error(connection.get())) connection.reset();
    return connection;
}

// Counts number down while stepping through the screens: for 1, the first is passed over and the
// second returned. A number beyond the last screen gives null.
xcb_screen_t* screenOf(xcb_connection_t* connection, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (; it.rem; --number, xcb_screen_next(&it)) {
        if (number == 0) return it.data;
    }
    return nullptr;
}

}  // namespace

bool X11AccessProbe::displayReachable() {
    int number = 0;
    return connectToDisplay(&number) != nullptr;
}

bool X11AccessProbe::screenReadable() {
    int number = 0;
    auto connection = connectToDisplay(&number);
    if (!connection) return false;
    xcb_screen_t* screen = screenOf(connection.get(), number);
    if (!screen) return false;

    xcb_generic_error_t* error = nullptr;
    // One pixel at the root's top left corner is enough to learn whether the server lets this
    // client read the screen.
    auto cookie = xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, 1, 1, ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(connection.get(), cookie, &error), &std::free);
    std::free(error);
    return reply && xcb_get_image_data_length(reply.get()) > 0;
}

bool X11AccessProbe::hasInputInjection() {
    int number = 0;
    auto connection = connectToDisplay(&number);
    if (!connection) return false;

    static constexpr char name[] = "XTEST";
    auto cookie = xcb_query_extension(connection.get(), std::strlen(name), name);
    std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(
        xcb_query_extension_reply(connection.get(), cookie, nullptr), &std::free);
    // A reply arrives even when the extension is absent, so present has to be checked as well.
    return reply && reply->present;
}

}  // namespace tessam
