#include "remote/key_table.h"

#include <array>
#include <unordered_map>
#include <utility>

#include "remote/modifier_flags.h"

namespace tessam {

namespace {

using namespace ModifierFlags;

constexpr std::uint64_t pad = numericPad;
constexpr std::uint64_t fn = function;
constexpr std::uint64_t arrow = numericPad | function;

// Ordered by wire code.
constexpr KeyRow keyRows[] = {
    {0x00, 38, 'a'},  {0x01, 39, 's'},  {0x02, 40, 'd'},  {0x03, 41, 'f'},
    {0x04, 43, 'h'},  {0x05, 42, 'g'},  {0x06, 52, 'z'},  {0x07, 53, 'x'},
    {0x08, 54, 'c'},  {0x09, 55, 'v'},
    {0x0A, 94, '<'},  // the extra key beside left shift on ISO keyboards
    {0x0B, 56, 'b'},  {0x0C, 24, 'q'},  {0x0D, 25, 'w'},  {0x0E, 26, 'e'},
    {0x0F, 27, 'r'},  {0x10, 29, 'y'},  {0x11, 28, 't'},  {0x12, 10, '1'},
    {0x13, 11, '2'},  {0x14, 12, '3'},  {0x15, 13, '4'},  {0x16, 15, '6'},
    {0x17, 14, '5'},  {0x18, 21, '='},  {0x19, 18, '9'},  {0x1A, 16, '7'},
    {0x1B, 20, '-'},  {0x1C, 17, '8'},  {0x1D, 19, '0'},  {0x1E, 35, ']'},
    {0x1F, 32, 'o'},  {0x20, 30, 'u'},  {0x21, 34, '['},  {0x22, 31, 'i'},
    {0x23, 33, 'p'},  {0x24, 36, 0xff0d},  // Return
    {0x25, 46, 'l'},  {0x26, 44, 'j'},  {0x27, 48, '\''}, {0x28, 45, 'k'},
    {0x29, 47, ';'},  {0x2A, 51, '\\'}, {0x2B, 59, ','},  {0x2C, 61, '/'},
    {0x2D, 57, 'n'},  {0x2E, 58, 'm'},  {0x2F, 60, '.'},
    {0x30, 23, 0xff09},  // Tab
    {0x31, 65, ' '},  {0x32, 49, '`'},
    {0x33, 22, 0xff08},  // BackSpace
    {0x35, 9, 0xff1b},   // Escape
    {0x36, 134, 0xffec, command},  // Super_R
    {0x37, 133, 0xffeb, command},  // Super_L
    {0x38, 50, 0xffe1, shift},
    {0x39, 66, 0xffe5, capsLock},
    {0x3A, 64, 0xffe9, option},  // Alt_L
    {0x3B, 37, 0xffe3, control},
    {0x3C, 62, 0xffe2, shift},
    {0x3D, 108, 0xffea, option},  // Alt_R, or AltGr
    {0x3E, 105, 0xffe4, control},
    {0x40, 195, 0xffce, 0, fn},  // F17
    {0x41, 91, 0xffae, 0, pad},  // KP_Decimal
    {0x43, 63, 0xffaa, 0, pad},  // KP_Multiply
    {0x45, 86, 0xffab, 0, pad},  // KP_Add
    {0x47, 77, 0xff7f, 0, pad},  // Num_Lock, where the keypad's Clear sits
    {0x48, 123, 0x1008ff13},     // XF86AudioRaiseVolume
    {0x49, 122, 0x1008ff11},     // XF86AudioLowerVolume
    {0x4A, 121, 0x1008ff12},     // XF86AudioMute
    {0x4B, 106, 0xffaf, 0, pad},  // KP_Divide
    {0x4C, 104, 0xff8d, 0, pad},  // KP_Enter
    {0x4E, 82, 0xffad, 0, pad},   // KP_Subtract
    {0x4F, 196, 0xffcf, 0, fn},   // F18
    {0x50, 197, 0xffd0, 0, fn},   // F19
    {0x51, 125, 0xffbd, 0, pad},  // KP_Equal
    {0x52, 90, 0xffb0, 0, pad},   {0x53, 87, 0xffb1, 0, pad},  {0x54, 88, 0xffb2, 0, pad},
    {0x55, 89, 0xffb3, 0, pad},   {0x56, 83, 0xffb4, 0, pad},  {0x57, 84, 0xffb5, 0, pad},
    {0x58, 85, 0xffb6, 0, pad},   {0x59, 79, 0xffb7, 0, pad},
    {0x5A, 198, 0xffd1, 0, fn},   // F20
    {0x5B, 80, 0xffb8, 0, pad},   {0x5C, 81, 0xffb9, 0, pad},
    {0x5D, 132, 0xa5},            // yen
    {0x5E, 97, 0},                // the Japanese "ro" key, nothing on a US layout
    {0x5F, 129, 0xffac, 0, pad},  // KP_Separator
    {0x60, 71, 0xffc2, 0, fn},    // F5
    {0x61, 72, 0xffc3, 0, fn},    // F6
    {0x62, 73, 0xffc4, 0, fn},    // F7
    {0x63, 69, 0xffc0, 0, fn},    // F3
    {0x64, 74, 0xffc5, 0, fn},    // F8
    {0x65, 75, 0xffc6, 0, fn},    // F9
    {0x66, 102, 0xff22},          // Muhenkan, left of the space bar like Eisu
    {0x67, 95, 0xffc8, 0, fn},    // F11
    {0x68, 100, 0xff23},          // Henkan, right of the space bar like Kana
    {0x69, 107, 0xff61, 0, fn},   // Print, where F13 sits on extended keyboards
    {0x6A, 194, 0xffcd, 0, fn},   // F16
    {0x6B, 78, 0xff14, 0, fn},    // Scroll_Lock, where F14 sits
    {0x6D, 76, 0xffc7, 0, fn},    // F10
    {0x6E, 135, 0xff67},          // Menu
    {0x6F, 96, 0xffc9, 0, fn},    // F12
    {0x71, 127, 0xff13, 0, fn},   // Pause, where F15 sits
    {0x72, 118, 0xff63, 0, fn},   // Insert, where Help sits
    {0x73, 110, 0xff50, 0, fn},   // Home
    {0x74, 112, 0xff55, 0, fn},   // Prior
    {0x75, 119, 0xffff, 0, fn},   // Delete
    {0x76, 70, 0xffc1, 0, fn},    // F4
    {0x77, 115, 0xff57, 0, fn},   // End
    {0x78, 68, 0xffbf, 0, fn},    // F2
    {0x79, 117, 0xff56, 0, fn},   // Next
    {0x7A, 67, 0xffbe, 0, fn},    // F1
    {0x7B, 113, 0xff51, 0, arrow},  // Left
    {0x7C, 114, 0xff53, 0, arrow},  // Right
    {0x7D, 116, 0xff54, 0, arrow},  // Down
    {0x7E, 111, 0xff52, 0, arrow},  // Up
};

// Keysyms of keys that have another in the rows.
constexpr std::pair<std::uint32_t, std::uint16_t> keysymAliases[] = {
    {0xfe03, 0x3D},  // ISO_Level3_Shift (AltGr)
    {0xff7e, 0x3D},  // Mode_switch
    {0xfe20, 0x30},  // ISO_Left_Tab (shift-tab)
    {0xff95, 0x59},  // KP_Home
    {0xff96, 0x56},  // KP_Left
    {0xff97, 0x5B},  // KP_Up
    {0xff98, 0x58},  // KP_Right
    {0xff99, 0x54},  // KP_Down
    {0xff9a, 0x5C},  // KP_Prior
    {0xff9b, 0x55},  // KP_Next
    {0xff9c, 0x53},  // KP_End
    {0xff9d, 0x57},  // KP_Begin
    {0xff9e, 0x52},  // KP_Insert
    {0xff9f, 0x41},  // KP_Delete
};

struct Index {
    std::array<const KeyRow*, 128> byCode{};
    std::array<const KeyRow*, 256> byXKeycode{};
    std::unordered_map<std::uint32_t, const KeyRow*> byKeysym;

    Index() {
        for (const auto& row : keyRows) {
            byCode[row.code] = &row;
            byXKeycode[row.xKeycode] = &row;
            if (row.keysym != 0) byKeysym.emplace(row.keysym, &row);
        }
        for (const auto& [keysym, code] : keysymAliases) byKeysym.emplace(keysym, byCode[code]);
    }
};

const Index& index() {
    static const Index built;
    return built;
}

struct StateBit {
    std::uint32_t mask;
    std::uint64_t flag;
};

// AltGr comes last so that option goes back to Alt.
constexpr StateBit stateBits[] = {
    {KeyTable::xShiftMask, shift},
    {KeyTable::xLockMask, capsLock},
    {KeyTable::xControlMask, control},
    {KeyTable::xMod4Mask, command},
    {KeyTable::xMod1Mask, option},
    {KeyTable::xMod5Mask, option},
};

}  // namespace

std::span<const KeyRow> KeyTable::rows() { return keyRows; }

const KeyRow* KeyTable::byCode(std::uint16_t code) {
    return code < index().byCode.size() ? index().byCode[code] : nullptr;
}

const KeyRow* KeyTable::byXKeycode(std::uint32_t keycode) {
    return keycode < index().byXKeycode.size() ? index().byXKeycode[keycode] : nullptr;
}

const KeyRow* KeyTable::byKeysym(std::uint32_t keysym) {
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    const auto& map = index().byKeysym;
    auto found = map.find(keysym);
    return found == map.end() ? nullptr : found->second;
}

std::uint64_t KeyTable::flagsFromXState(std::uint32_t state) {
    std::uint64_t flags = 0;
    for (const auto& bit : stateBits) {
        if (state & bit.mask) flags |= bit.flag;
    }
    return flags;
}

std::uint32_t KeyTable::xStateFromFlags(std::uint64_t flags) {
    std::uint32_t state = 0;
    for (const auto& bit : stateBits) {
        if (bit.mask == xMod5Mask) continue;
        if (flags & bit.flag) state |= bit.mask;
    }
    return state;
}

}  // namespace tessam
