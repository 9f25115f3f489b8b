#pragma once

#include <cstdint>
#include <span>

namespace tessam {

// One physical key as the wire names it (`code`, the key codes of
// RemoteInput), as an X server numbers it under the evdev keymap of every
// current X server (`xKeycode`), and the keysym it gives on a US layout
// without modifiers (`keysym`, 0 when it gives none there).
struct KeyRow {
    std::uint16_t code = 0;
    std::uint8_t xKeycode = 0;
    std::uint32_t keysym = 0;
    // The flag a modifier key holds while it is down; 0 for other keys.
    std::uint64_t modifier = 0;
    // Flags the wire carries with every event of this key (keypad, function).
    std::uint64_t keyFlags = 0;
};

// The one table between X keys and the wire's key codes and modifier flags,
// read one way by the guest's canvas and the other way by the host's injector.
class KeyTable {
public:
    // X modifier masks of a key or button event's state.
    static constexpr std::uint32_t xShiftMask = 1 << 0;
    static constexpr std::uint32_t xLockMask = 1 << 1;
    static constexpr std::uint32_t xControlMask = 1 << 2;
    static constexpr std::uint32_t xMod1Mask = 1 << 3;  // Alt
    static constexpr std::uint32_t xMod4Mask = 1 << 6;  // Super
    static constexpr std::uint32_t xMod5Mask = 1 << 7;  // AltGr

    // Every key, one row per wire code and per X keycode.
    static std::span<const KeyRow> rows();

    // None (nullptr) for a key the table does not know.
    static const KeyRow* byCode(std::uint16_t code);
    static const KeyRow* byXKeycode(std::uint32_t keycode);
    // Also upper-case letters, the keypad's keysyms without Num Lock, and the
    // AltGr and back-tab keysyms.
    static const KeyRow* byKeysym(std::uint32_t keysym);

    // The wire's modifier flags held in an X state (AltGr counts as option).
    static std::uint64_t flagsFromXState(std::uint32_t state);
    // The X state that holds the modifiers in `flags`; other bits are ignored.
    static std::uint32_t xStateFromFlags(std::uint64_t flags);
};

}  // namespace tessam
