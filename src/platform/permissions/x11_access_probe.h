#pragma once

namespace tessam {

// Checks on the X display named by the session: whether its screen can be
// read and whether it accepts synthetic input (the XTEST extension). Each
// check opens and closes its own short connection.
class X11AccessProbe {
public:
    // An X server answers at the display the session names.
    static bool displayReachable();
    // The display is reachable and one pixel of its root window can be read.
    static bool screenReadable();
    // The display is reachable and offers XTEST.
    static bool hasInputInjection();
};

}  // namespace tessam
