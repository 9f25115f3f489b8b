/*
 * Writes and reads a port and a base64 secret as JSON, in the same layout as SideLinkOffer;
 * neither direction tests the secret's length or refuses port 0.
 */
#include "wire/voice_offer.h"

#include "base/base64.h"
#include "wire/json_body.h"

namespace tessam {

Bytes VoiceOffer::encoded() const {
    nlohmann::ordered_json body;
    body["port"] = port;
    body["secret"] = Base64::encode(secret);
    return JsonBody::dump(body);
}

std::optional<VoiceOffer> VoiceOffer::decode(ByteView payload) {
    const auto body = JsonBody::object(payload);
    if (!body) return std::nullopt;
    // Bounded so that the narrowing cast below cannot change the value.
    const auto port = JsonBody::unsignedInteger(*body, "port", 65'535);
    auto secret = JsonBody::bytes(*body, "secret");
    if (!port || !secret) return std::nullopt;
    return VoiceOffer{static_cast<std::uint16_t>(*port), std::move(*secret)};
}

}  // namespace tessam
