#pragma once

#include <memory>

#include "platform/x11/secure_input_probe.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// X11 has no secure keyboard entry; what comes closest: the screen saver is
// on (screen lockers run behind it), or another program holds the keyboard,
// as lock screens, password prompts and menus do. The second is learnt by
// asking for the keyboard and giving it back at once. Main thread.
class X11SecureInputProbe final : public SecureInputProbe {
public:
    explicit X11SecureInputProbe(std::shared_ptr<X11Connection> connection);
    bool engaged() override;

private:
    bool screenSaverOn();
    bool keyboardHeldElsewhere();

    std::shared_ptr<X11Connection> connection_;
    bool screenSaver_ = false;
};

}  // namespace tessam
