#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tessam {

// The system's cryptographically secure generator. A failure is reported, never
// papered over with fewer or weaker bytes.
class SecureRandom {
public:
    using Key = std::array<std::uint8_t, 32>;

    static bool fill(std::span<std::uint8_t> out);
    static std::optional<Key> key();
};

}  // namespace tessam
