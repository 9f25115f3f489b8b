#pragma once

#include <functional>
#include <memory>

#include "platform/x11/secure_input_probe.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// X11 has no secure keyboard entry; what comes closest: the login session is
// locked, or another program holds the keyboard, as lock screens, password
// prompts and menus do. The second is learnt by asking for the keyboard and
// giving it back at once. A blank screen (the X screen saver) is neither: a
// guest who paused long enough for it keeps control. Main thread.
class X11SecureInputProbe final : public SecureInputProbe {
public:
    // Whether the session is locked, as the session manager tells it.
    using SessionLocked = std::function<bool()>;

    // Without `sessionLocked`, only the keyboard grab counts.
    explicit X11SecureInputProbe(std::shared_ptr<X11Connection> connection, SessionLocked sessionLocked = {});
    bool engaged() override;

private:
    bool keyboardHeldElsewhere();

    std::shared_ptr<X11Connection> connection_;
    SessionLocked sessionLocked_;
};

}  // namespace tessam
