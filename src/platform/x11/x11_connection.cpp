/*
 * Connects to an X server and finds out once what it can do, so that later callers only read
 * stored flags. open() picks the screen, hands the raw connection to an owning object, then runs
 * the extension queries and the pixel format check on it. Failing to connect or to find the screen
 * throws PlatformError, while a missing extension or another pixel layout just leaves its flag
 * false for the caller to judge.
 */
#include "platform/x11/x11_connection.h"

#include <cstdlib>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include "media/devices/platform_error.h"

namespace tessam {

std::shared_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    const char* name = displayName.empty() ? nullptr : displayName.c_str();
    if (!name) {
        // xcb would read DISPLAY itself for a null name; looking first gives an unset or empty
        // variable its own message.
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) {
            throw PlatformError("No hay pantalla X11 a la que conectarse; la captura necesita una sesión X11.");
        }
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(name, &screenNumber);
    // xcb_connect returns an object even on failure, so the error has to be asked for and the
    // object still released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        throw PlatformError("No se pudo conectar con el servidor gráfico X11.");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // screenNumber comes from the display name: ":0.1" gives 1, so the loop steps once. A number
    // past the last screen ends with it.rem at 0.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        throw PlatformError("El servidor gráfico X11 no ofrece la pantalla pedida.");
    }
    // From here the object owns the connection, so its destructor closes it on any later exit. The
    // screen pointer refers to setup data inside the connection and is valid only as long as that
    // is open.
    std::shared_ptr<X11Connection> result(new X11Connection(connection, it.data));
    result->queryExtensions();
    result->checkPixelFormat();
    return result;
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

void X11Connection::queryExtensions() {
    // The three lookups are sent together without waiting, so the blocking reads below share a
    // round trip instead of costing one each.
    xcb_prefetch_extension_data(connection_, &xcb_shm_id);
    xcb_prefetch_extension_data(connection_, &xcb_randr_id);
    xcb_prefetch_extension_data(connection_, &xcb_xfixes_id);

    if (const auto* shm = xcb_get_extension_data(connection_, &xcb_shm_id); shm && shm->present) {
        auto* reply = xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr);
        if (reply) {
            extensions_.shm = true;
            // Compared as a pair: 1.1 gives false, 1.2 and 2.0 give true.
            extensions_.shmFd = reply->major_version > 1 || (reply->major_version == 1 && reply->minor_version >= 2);
            free(reply);
        }
    }
    if (const auto* randr = xcb_get_extension_data(connection_, &xcb_randr_id); randr && randr->present) {
        auto* reply = xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr);
        if (reply) {
            // A server that answers 1.4 leaves this false, and X11DisplayList then reports the
            // whole screen as one display.
            extensions_.randrMonitors =
                reply->major_version > 1 || (reply->major_version == 1 && reply->minor_version >= 5);
            free(reply);
        }
    }
    if (const auto* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id); xfixes && xfixes->present) {
        // XFixes requests are refused until the client has announced its version.
        auto* reply = xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr);
        if (reply) {
            // Version 4 is announced, but a reply with any major version from 1 up turns the flag
            // on.
            extensions_.xfixesCursor = reply->major_version >= 1;
            free(reply);
        }
    }
}

void X11Connection::checkPixelFormat() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return;
    bool thirtyTwoBits = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        // Depth counts the meaningful bits, bits_per_pixel the stored ones: a depth of 24 may be
        // stored in 24 or 32 bits, and only 32 passes.
        if (it.data->depth == screen_->root_depth) thirtyTwoBits = it.data->bits_per_pixel == 32;
    }
    if (!thirtyTwoBits) return;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem; xcb_depth_next(&depth)) {
        for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id != screen_->root_visual) continue;
            // Red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, stored lowest byte first,
            // puts blue, green, red and a spare byte in memory.
            bgrx_ = visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual.data->red_mask == 0xFF0000 &&
                    visual.data->green_mask == 0xFF00 && visual.data->blue_mask == 0xFF;
            return;
        }
    }
}

// Blocks for one round trip. The 0 passed as only_if_exists makes the server create the atom when
// it is not there yet.
xcb_atom_t X11Connection::atom(const char* name) const {
    auto cookie = xcb_intern_atom(connection_, 0, uint16_t(std::char_traits<char>::length(name)), name);
    auto* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

}  // namespace tessam
