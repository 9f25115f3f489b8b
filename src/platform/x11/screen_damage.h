#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

#include "platform/x11/pixel_region.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// What the X server reports drawn on the screen between two frames (DAMAGE
// on the root window, which takes in every window), so that an unchanged
// screen costs no picture read and a changed one only its changed rows.
class ScreenDamage {
public:
    // None when the server lacks DAMAGE or XFixes regions.
    static std::unique_ptr<ScreenDamage> create(std::shared_ptr<X11Connection> connection);
    ~ScreenDamage();
    ScreenDamage(const ScreenDamage&) = delete;
    ScreenDamage& operator=(const ScreenDamage&) = delete;

    // Takes what was drawn since the last call (the first time: the whole
    // screen) and asks for it; returns the request number, before which the
    // server's events describe the same moment. Sent, not yet waited for.
    uint32_t ask();

    // The answer to the last ask(): the drawn area inside `area` (root
    // coordinates), relative to its corner. None when the server did not
    // answer: anything may have changed.
    std::optional<std::vector<PixelRect>> collect(const PixelRect& area);

private:
    ScreenDamage(std::shared_ptr<X11Connection> connection, uint32_t damage, uint32_t region);

    std::shared_ptr<X11Connection> connection_;
    uint32_t damage_;  // xcb_damage_damage_t
    uint32_t region_;  // xcb_xfixes_region_t receiving the damage
    std::optional<unsigned int> fetch_;
};

}  // namespace tessam
