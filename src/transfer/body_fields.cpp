/*
 * Reads a field as text, then parses it as a UUID; either step failing gives none.
 */
#include "transfer/body_fields.h"

#include "wire/json_body.h"

namespace tessam {

std::optional<Uuid> BodyFields::uuid(const nlohmann::json& object, std::string_view key) {
    const auto text = JsonBody::string(object, key);
    if (!text) return std::nullopt;
    return Uuid::parse(*text);
}

}  // namespace tessam
