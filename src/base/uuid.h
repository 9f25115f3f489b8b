#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessam {

// Random (version 4) identifiers, written as upper-case 8-4-4-4-12 text.
class Uuid {
public:
    Uuid() = default;
    static Uuid random();
    // Accepts the 36-character form in either case; anything else is none.
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tessam

template <>
struct std::hash<tessam::Uuid> {
    std::size_t operator()(const tessam::Uuid& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes()) h = h * 131 + b;
        return h;
    }
};
