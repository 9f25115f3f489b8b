#pragma once

#include <memory>
#include <string>

#include <xcb/xcb.h>

namespace tessam {

// One connection to the X server with what capture needs from it checked at
// open. xcb connections are thread-safe; each capture stream still opens its
// own so that a slow grab never waits behind another thread's round trip.
class X11Connection {
public:
    struct Extensions {
        bool shm = false;            // MIT-SHM
        bool shmFd = false;          // MIT-SHM 1.2: segments passed as file descriptors
        bool randrMonitors = false;  // RandR 1.5
        bool xfixesCursor = false;   // XFixes 4: cursor images
    };

    // `displayName` empty means $DISPLAY. Throws PlatformError.
    static std::shared_ptr<X11Connection> open(const std::string& displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* raw() const { return connection_; }
    xcb_window_t root() const { return screen_->root; }
    uint16_t rootWidth() const { return screen_->width_in_pixels; }
    uint16_t rootHeight() const { return screen_->height_in_pixels; }
    const Extensions& extensions() const { return extensions_; }
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }

    // Pixels come as 32-bit words, blue in the lowest byte (BGRX), as the
    // frames promise; false for 16-bit or unusual visuals.
    bool hasBgrxPixels() const { return bgrx_; }

    // Interns an atom; 0 when the server does not answer.
    xcb_atom_t atom(const char* name) const;

private:
    X11Connection(xcb_connection_t* connection, xcb_screen_t* screen);
    void queryExtensions();
    void checkPixelFormat();

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    Extensions extensions_;
    bool bgrx_ = false;
};

}  // namespace tessam
