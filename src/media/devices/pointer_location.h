#pragma once

namespace tessam {

// Where the pointer is, in global pixels of the desktop.
struct PointerLocation {
    double x = 0;
    double y = 0;
};

}  // namespace tessam
