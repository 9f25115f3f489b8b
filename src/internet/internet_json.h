#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessam {

// The strict readings the internet records need beyond JsonBody's: a whole
// integer of any sign, and optional members that must have the right type
// when they are there (null counts as absent).
class InternetJson {
public:
    // A JSON integer token that fits 64 bits; fractions and exponents are refused.
    static std::optional<std::int64_t> integer(const nlohmann::json& object, std::string_view key);
    // Throws SignalingError::unreadable for a member of another type.
    static std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);
    static std::optional<bool> optionalBoolean(const nlohmann::json& object, std::string_view key);
};

}  // namespace tessam
