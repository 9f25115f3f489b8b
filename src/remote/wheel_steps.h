#pragma once

namespace tessam {

// Scroll amounts on the wire are pixels. One notch of a mouse wheel, which X
// reports as one press of button 4 or 5, is this many of them both ways.
inline constexpr double pixelsPerWheelNotch = 10;

}  // namespace tessam
