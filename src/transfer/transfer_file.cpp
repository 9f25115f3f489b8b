/*
 * Turns a file announcement into a JSON body and back, and holds the rules for its name and size.
 * Decoding checks only the presence and types of the fields, so a decoded value may still break
 * those rules until isValid() is asked.
 */
#include "transfer/transfer_file.h"

#include <limits>

#include "base/text.h"
#include "transfer/body_fields.h"
#include "wire/json_body.h"

namespace tessam {

bool TransferFile::isValidName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The limit counts bytes, not characters: 100 two-byte letters just fit.
    if (name.size() > maximumNameBytes) return false;
    if (name.find('/') != std::string_view::npos || name.find(':') != std::string_view::npos) return false;
    // Removing nothing means there was no control or format character (NUL included).
    return Text::isValidUtf8(name) && Text::withoutControlCharacters(name) == name;
}

bool TransferFile::isValid() const { return isValidName(name) && size <= maximumSize; }

nlohmann::ordered_json TransferFile::json() const {
    // The ordered type writes the keys in the order they are set here.
    nlohmann::ordered_json body;
    body["id"] = id.string();
    body["name"] = name;
    body["size"] = size;
    return body;
}

Bytes TransferFile::encoded() const { return JsonBody::dump(json()); }

std::optional<TransferFile> TransferFile::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto id = BodyFields::uuid(object, "id");
    auto name = JsonBody::string(object, "name");
    // The full unsigned range is accepted, so a size above maximumSize decodes and then fails
    // isValid().
    const auto size = JsonBody::unsignedInteger(object, "size", std::numeric_limits<std::uint64_t>::max());
    if (!id || !name || !size) return std::nullopt;
    return TransferFile{*id, std::move(*name), *size};
}

std::optional<TransferFile> TransferFile::decode(ByteView payload) {
    const auto body = JsonBody::object(payload);
    if (!body) return std::nullopt;
    return fromJson(*body);
}

}  // namespace tessam
