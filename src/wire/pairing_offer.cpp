/*
 * Turns a pairing body into JSON and back, with its limits tested separately. Decoding checks only
 * the shape, so a 5-digit ID or a 16-byte key still decodes; the limits hold only for a caller
 * that also asks isValid.
 */
#include "wire/pairing_offer.h"

#include "base/base64.h"
#include "base/text.h"
#include "wire/json_body.h"

namespace tessam {

bool PairingOffer::isValid() const {
    if (!Text::isAsciiDigits(id, idLength) || key.size() != keySize) return false;
    if (!features) return true;
    if (features->size() > maximumFeatures) return false;
    // Length is counted in grapheme clusters, not bytes: an "e" with a combining accent counts as
    // 1 but takes 3 bytes, so 40 of them pass at 120 bytes.
    for (const auto& feature : *features)
        if (Text::graphemeCount(feature) > maximumFeatureLength) return false;
    return true;
}

Bytes PairingOffer::encoded() const {
    nlohmann::ordered_json body;
    body["id"] = id;
    body["key"] = Base64::encode(key);
    if (features) body["features"] = *features;
    return JsonBody::dump(body);
}

std::optional<PairingOffer> PairingOffer::decode(ByteView payload) {
    const auto body = JsonBody::object(payload);
    if (!body) return std::nullopt;
    auto id = JsonBody::string(*body, "id");
    auto key = JsonBody::bytes(*body, "key");
    if (!id || !key) return std::nullopt;
    PairingOffer offer{std::move(*id), std::move(*key), std::nullopt};
    // Null counts as absent and leaves the optional empty, while [] gives an engaged, empty list;
    // the two compare unequal.
    if (!JsonBody::isAbsent(*body, "features")) {
        const auto& list = body->at("features");
        if (!list.is_array()) return std::nullopt;
        std::vector<std::string> features;
        features.reserve(list.size());
        for (const auto& entry : list) {
            if (!entry.is_string()) return std::nullopt;
            features.push_back(entry.get<std::string>());
        }
        offer.features = std::move(features);
    }
    return offer;
}

}  // namespace tessam
