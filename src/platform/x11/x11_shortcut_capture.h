#pragma once

#include <xcb/xcb.h>

#include "platform/x11/shortcut_capture.h"

namespace tessam {

// An active keyboard grab on the window's own connection (the one whose
// client owns the window), so its key events keep arriving where they did,
// now with every shortcut the window manager would have taken. Another
// program's grab (a lock screen, a password prompt) makes `start` fail.
// Main thread.
class X11ShortcutCapture final : public ShortcutCapture {
public:
    // `connection` is not owned and must outlive this.
    explicit X11ShortcutCapture(xcb_connection_t* connection) : connection_(connection) {}
    ~X11ShortcutCapture() override { stop(); }

    bool start(std::uint32_t window) override;
    void stop() override;

private:
    xcb_connection_t* connection_;
    bool grabbed_ = false;
};

}  // namespace tessam
