#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.h"

namespace tessam {

// Strict reading of the JSON object bodies: a key that is missing, null or of
// another JSON type reads as nothing, and so does a number that does not fit
// an integer field exactly. Keys a body does not know are simply not asked for.
class JsonBody {
public:
    // The payload as one JSON object (valid UTF-8 throughout), or nothing.
    static std::optional<nlohmann::json> object(ByteView payload);

    // True when the key is missing or null.
    static bool isAbsent(const nlohmann::json& object, std::string_view key);

    static std::optional<std::string> string(const nlohmann::json& object, std::string_view key);
    static std::optional<bool> boolean(const nlohmann::json& object, std::string_view key);
    // Any finite JSON number, integers included.
    static std::optional<double> number(const nlohmann::json& object, std::string_view key);
    // An integer token from 0 to `maximum`; fractions and exponents are refused.
    static std::optional<std::uint64_t> unsignedInteger(const nlohmann::json& object, std::string_view key,
                                                        std::uint64_t maximum);
    // A string of standard, padded base64.
    static std::optional<Bytes> bytes(const nlohmann::json& object, std::string_view key);

    // Compact output; invalid UTF-8 in a text is replaced rather than thrown.
    static Bytes dump(const nlohmann::ordered_json& object);
};

}  // namespace tessam
