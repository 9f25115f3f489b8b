/*
 * Turns the monitors the server reports into a list of displays clipped to the root window, with
 * exactly one marked main and placed first. Name requests go out while the monitors are walked and
 * are collected afterwards, then the order is settled. When monitors cannot be listed or none is
 * usable, one display covering the whole root window stands in, so read() returns a non-empty list
 * or throws.
 */
#include "platform/x11/x11_display_list.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <xcb/randr.h>

#include "media/devices/platform_error.h"

namespace tessam {

namespace {

// For example, name atom 0x1A5 becomes ID 0x800001A5.
constexpr uint32_t outputlessMonitorBit = 0x80000000u;

std::vector<DisplayInfo> wholeScreen(const X11Connection& connection) {
    DisplayInfo display;
    display.id = connection.root();
    display.name = "Pantalla";
    display.width = connection.rootWidth();
    display.height = connection.rootHeight();
    // Marked main so that find() with ID 0 works on this fallback too.
    display.main = true;
    return {display};
}

}  // namespace

std::vector<DisplayInfo> X11DisplayList::read(const X11Connection& connection) {
    if (connection.broken()) throw PlatformError("Se perdió la conexión con el servidor gráfico X11.");
    if (!connection.extensions().randrMonitors) return wholeScreen(connection);

    xcb_connection_t* c = connection.raw();
    // The last argument, 1, asks for active monitors only.
    auto* reply = xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr);
    // No reply means either a lost connection, which throws, or a refused request, which falls
    // back to the whole screen.
    if (!reply) {
        if (connection.broken()) throw PlatformError("Se perdió la conexión con el servidor gráfico X11.");
        return wholeScreen(connection);
    }

    const int32_t screenWidth = connection.rootWidth();
    const int32_t screenHeight = connection.rootHeight();
    std::vector<DisplayInfo> displays;
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        // Keep only the part inside the root window, which is all a grab can read.
        const int32_t left = std::max<int32_t>(info->x, 0);
        const int32_t top = std::max<int32_t>(info->y, 0);
        const int32_t right = std::min<int32_t>(int32_t(info->x) + info->width, screenWidth);
        const int32_t bottom = std::min<int32_t>(int32_t(info->y) + info->height, screenHeight);
        // On a 1920 wide screen, a monitor at x = -100 with width 1920 gives left 0 and right
        // 1820, so 1820 columns remain. One wholly outside gives right <= left and is skipped.
        if (right <= left || bottom <= top) continue;

        DisplayInfo display;
        const int outputCount = xcb_randr_monitor_info_outputs_length(info);
        if (outputCount > 0) {
            display.id = xcb_randr_monitor_info_outputs(info)[0];
        } else {
            display.id = info->name | outputlessMonitorBit;
        }
        display.x = left;
        display.y = top;
        display.width = uint32_t(right - left);
        display.height = uint32_t(bottom - top);
        display.main = info->primary != 0;
        displays.push_back(display);
        // Only sent here; the answers are read after the loop, so several names share a round
        // trip. Both vectors grow together past the skip above, which keeps names[i] paired with
        // displays[i].
        names.push_back(xcb_get_atom_name(c, info->name));
    }
    free(reply);

    for (size_t i = 0; i < displays.size(); ++i) {
        auto* name = xcb_get_atom_name_reply(c, names[i], nullptr);
        if (name) {
            // The name in the reply has no terminating zero, so its length must be passed.
            displays[i].name.assign(xcb_get_atom_name_name(name), size_t(xcb_get_atom_name_name_length(name)));
            free(name);
        }
        // Numbered in the server's order, before the primary is moved: a nameless primary listed
        // second stays "Pantalla 2" even at the front.
        if (displays[i].name.empty()) displays[i].name = "Pantalla " + std::to_string(i + 1);
    }
    if (displays.empty()) return wholeScreen(connection);

    // The primary monitor leads; without one, the first monitor is the main display.
    auto primary = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.main; });
    if (primary == displays.end()) {
        displays.front().main = true;
    } else {
        // Moves the primary forward and keeps the others in order: A, B, C with B primary becomes
        // B, A, C. Any further monitor flagged primary is then cleared, leaving one main display.
        std::rotate(displays.begin(), primary, primary + 1);
        for (auto it = displays.begin() + 1; it != displays.end(); ++it) it->main = false;
    }
    return displays;
}

// Returns a copy of the first match, or nothing when the ID is not in the list.
std::optional<DisplayInfo> X11DisplayList::find(const std::vector<DisplayInfo>& displays, uint32_t id) {
    for (const auto& display : displays) {
        if (id == 0 ? display.main : display.id == id) return display;
    }
    return std::nullopt;
}

}  // namespace tessam
