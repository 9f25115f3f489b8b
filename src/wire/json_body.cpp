/*
 * Reads typed fields out of a parsed JSON object without throwing on bad input, and writes objects
 * back as bytes. object() comes first and rejects anything but a complete JSON object; each reader
 * then finds its key through one shared lookup and checks the stored type before taking the value.
 * A reader's empty answer does not tell missing from malformed; isAbsent() makes that distinction
 * for optional fields.
 */
#include "wire/json_body.h"

#include <cmath>

#include "base/base64.h"

namespace tessam {
namespace {

// Gives null and missing keys the same answer. The pointer leads into the object itself, so it
// holds only while the object lives unchanged.
const nlohmann::json* present(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

std::optional<nlohmann::json> JsonBody::object(ByteView payload) {
    // The last argument turns exceptions off: a syntax error gives a discarded value, tested
    // below.
    auto json = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

bool JsonBody::isAbsent(const nlohmann::json& object, std::string_view key) { return present(object, key) == nullptr; }

std::optional<std::string> JsonBody::string(const nlohmann::json& object, std::string_view key) {
    const auto* value = present(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> JsonBody::boolean(const nlohmann::json& object, std::string_view key) {
    const auto* value = present(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<double> JsonBody::number(const nlohmann::json& object, std::string_view key) {
    const auto* value = present(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    // A token too large for a double reads as infinity, which JSON cannot mean.
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<std::uint64_t> JsonBody::unsignedInteger(const nlohmann::json& object, std::string_view key,
                                                       std::uint64_t maximum) {
    const auto* value = present(object, key);
    if (!value) return std::nullopt;
    std::uint64_t result = 0;
    // The parser stores whole numbers without a sign as unsigned, negative ones as signed, and
    // those beyond 64 bits as floating point. So 7 is taken here, -7 is refused by the next
    // branch, and 7.0 or 18446744073709551616 by the last. An object built in code with a signed 7
    // would be refused as well.
    if (value->is_number_unsigned()) {
        result = value->get<std::uint64_t>();
    } else if (value->is_number_integer()) {
        // "-0" is the only negative token that still names a whole number in range.
        if (value->get<std::int64_t>() != 0) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (result > maximum) return std::nullopt;
    return result;
}

std::optional<Bytes> JsonBody::bytes(const nlohmann::json& object, std::string_view key) {
    const auto* value = present(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    // Borrows the stored string instead of copying it; get_ref throws on another type, hence the
    // check above.
    return Base64::decode(value->get_ref<const std::string&>());
}

Bytes JsonBody::dump(const nlohmann::ordered_json& object) {
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

}  // namespace tessam
