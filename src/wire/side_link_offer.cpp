/*
 * Writes and reads a port and a base64 secret as JSON; port 0 or a short secret still decodes, and
 * isUsable is what rejects it.
 */
#include "wire/side_link_offer.h"

#include "base/base64.h"
#include "wire/json_body.h"

namespace tessam {

Bytes SideLinkOffer::encoded() const {
    nlohmann::ordered_json body;
    body["port"] = port;
    body["secret"] = Base64::encode(secret);
    return JsonBody::dump(body);
}

std::optional<SideLinkOffer> SideLinkOffer::decode(ByteView payload) {
    const auto body = JsonBody::object(payload);
    if (!body) return std::nullopt;
    // The bound keeps the cast below lossless: 70000 is refused, not wrapped to 4464.
    const auto port = JsonBody::unsignedInteger(*body, "port", 65'535);
    auto secret = JsonBody::bytes(*body, "secret");
    if (!port || !secret) return std::nullopt;
    return SideLinkOffer{static_cast<std::uint16_t>(*port), std::move(*secret)};
}

}  // namespace tessam
