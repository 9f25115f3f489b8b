/*
 * Writes and reads the control body shared by the transfer's messages. Neither direction checks
 * the digest's length or characters, nor whether the offset fits the file; that is left to whoever
 * uses the mark.
 */
#include "transfer/transfer_mark.h"

#include <limits>

#include "transfer/body_fields.h"
#include "wire/json_body.h"

namespace tessam {

Bytes TransferMark::encoded() const {
    nlohmann::ordered_json body;
    body["id"] = id.string();
    body["offset"] = offset;
    if (digest) body["digest"] = *digest;
    return JsonBody::dump(body);
}

std::optional<TransferMark> TransferMark::decode(ByteView payload) {
    const auto body = JsonBody::object(payload);
    if (!body) return std::nullopt;
    const auto id = BodyFields::uuid(*body, "id");
    const auto offset = JsonBody::unsignedInteger(*body, "offset", std::numeric_limits<std::uint64_t>::max());
    if (!id || !offset) return std::nullopt;
    TransferMark mark{*id, *offset, std::nullopt};
    if (!JsonBody::isAbsent(*body, "digest")) {
        mark.digest = JsonBody::string(*body, "digest");
        // A digest that is present but not a string rejects the whole mark, instead of passing as
        // one without a digest.
        if (!mark.digest) return std::nullopt;
    }
    return mark;
}

}  // namespace tessam
