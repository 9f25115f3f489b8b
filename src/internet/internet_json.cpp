/*
 * Reads integers and optional members from JSON objects without converting between types. The
 * integer reader gives none for an absent member and for a wrong one alike, while the optional
 * readers keep the two apart by throwing for a wrong type.
 */
#include "internet/internet_json.h"

#include <limits>

#include "internet/signaling_error.h"
#include "wire/json_body.h"

namespace tessam {

std::optional<std::int64_t> InternetJson::integer(const nlohmann::json& object, std::string_view key) {
    if (JsonBody::isAbsent(object, key)) return std::nullopt;
    const auto& value = *object.find(key);
    // is_number_integer is also true for unsigned values, so those are excluded here and get their
    // own range check.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // 9223372036854775807 still fits; one more would turn negative in the cast and is refused.
        if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(number);
    }
    return std::nullopt;
}

std::optional<std::string> InternetJson::optionalString(const nlohmann::json& object, std::string_view key) {
    if (JsonBody::isAbsent(object, key)) return std::nullopt;
    auto value = JsonBody::string(object, key);
    if (!value) throw SignalingError(SignalingError::unreadable);
    return value;
}

std::optional<bool> InternetJson::optionalBoolean(const nlohmann::json& object, std::string_view key) {
    if (JsonBody::isAbsent(object, key)) return std::nullopt;
    auto value = JsonBody::boolean(object, key);
    if (!value) throw SignalingError(SignalingError::unreadable);
    return value;
}

}  // namespace tessam
