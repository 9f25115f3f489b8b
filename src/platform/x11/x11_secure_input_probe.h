#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/x11/secure_input_probe.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// X11 has no secure keyboard entry; what comes closest: the login session is
// locked, a password prompt has the focus, or another program holds the
// keyboard with nothing of a menu on screen. Menus, popups, combo lists and
// the window manager's switcher all hold the keyboard too, but show
// override-redirect windows meanwhile; a prompt (pinentry, an xterm in secure
// keyboard mode) does not, and a screen locker's covers the whole screen. A
// grab is learnt by asking for the keyboard and giving it back at once; one
// with no popup is asked about again for up to a fifth of a second, which
// blocks the caller, before it counts. A blank screen (the X screen saver) is
// none of these: a guest who paused long enough for it keeps control. Main
// thread.
class X11SecureInputProbe final : public SecureInputProbe {
public:
    // Whether the session is locked, as the session manager tells it.
    using SessionLocked = std::function<bool()>;

    // Without `sessionLocked`, only the focus and the keyboard grab count.
    explicit X11SecureInputProbe(std::shared_ptr<X11Connection> connection, SessionLocked sessionLocked = {});
    bool engaged() override;

    // A window's WM_CLASS or program name that belongs to a password prompt.
    static bool isPromptName(const std::string& name);

private:
    bool keyboardHeldElsewhere();
    bool promptFocused();
    bool menuShowing();
    std::string programOf(xcb_window_t window);

    std::shared_ptr<X11Connection> connection_;
    SessionLocked sessionLocked_;
    xcb_atom_t pidAtom_;
};

}  // namespace tessam
