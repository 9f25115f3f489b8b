#pragma once

#include <cstdint>

namespace tessam {

// The modifier bits of RemoteInput::flags. The wire keeps the bits of the
// first system that spoke it; the host masks the flags with `remoteFlagMask`.
namespace ModifierFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;  // Alt and AltGr on a PC keyboard
inline constexpr std::uint64_t command = 0x100000;  // the Super (logo) key on a PC keyboard
inline constexpr std::uint64_t numericPad = 0x200000;  // keypad and arrow keys
inline constexpr std::uint64_t function = 0x800000;  // function, arrow and navigation keys
inline constexpr std::uint64_t remoteFlagMask = 0xBF0000;
// Device bits some guests send beside option: which Option (Alt) key is down.
inline constexpr std::uint64_t leftOptionDevice = 0x20;
inline constexpr std::uint64_t rightOptionDevice = 0x40;
}  // namespace ModifierFlags

}  // namespace tessam
