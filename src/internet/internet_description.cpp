/*
 * Converts one side's lane descriptions to and from JSON and judges whether a set is complete.
 * Reading and judging are separate steps: decode checks only that members are present with the
 * right types, and isValid checks their values. A caller that needs a usable set has to run both.
 */
#include "internet/internet_description.h"

#include <algorithm>

#include "base/text.h"
#include "internet/internet_json.h"
#include "internet/signaling_error.h"
#include "wire/json_body.h"

namespace tessam {

bool InternetDescription::isValid() const {
    if (version != 1 || !Text::isAsciiDigits(hostID, 12)) return false;
    // Map keys are unique, so five entries that include all five names leave no room for an
    // unknown lane.
    if (descriptions.size() != std::size(laneNames)) return false;
    for (const char* lane : laneNames) {
        if (!descriptions.contains(lane)) return false;
    }
    return std::all_of(descriptions.begin(), descriptions.end(), [](const auto& entry) {
        // The limit is inclusive: 65,535 bytes pass and 65,536 do not.
        return entry.second.size() <= maximumSdpBytes &&
               entry.second.find("a=fingerprint:sha-256 ") != std::string::npos;
    });
}

nlohmann::ordered_json InternetDescription::json() const {
    nlohmann::ordered_json object;
    object["version"] = version;
    object["generation"] = generation.string();
    object["hostID"] = hostID;
    object["descriptions"] = nlohmann::ordered_json::object();
    for (const auto& [lane, sdp] : descriptions) object["descriptions"][lane] = sdp;
    return object;
}

InternetDescription InternetDescription::decode(ByteView bytes) {
    const auto object = JsonBody::object(bytes);
    if (!object) throw SignalingError(SignalingError::unreadable);
    const auto versionNumber = InternetJson::integer(*object, "version");
    const auto generationText = JsonBody::string(*object, "generation");
    const auto generation = generationText ? Uuid::parse(*generationText) : std::nullopt;
    auto host = JsonBody::string(*object, "hostID");
    const auto lanes = object->find("descriptions");
    if (!versionNumber || !generation || !host || lanes == object->end() || !lanes->is_object()) {
        throw SignalingError(SignalingError::unreadable);
    }
    InternetDescription description(*generation, std::move(*host), {});
    // The constructor leaves version at 1, so the number read must be stored for isValid to judge
    // it; a version 2 object decodes and is then found invalid.
    description.version = *versionNumber;
    for (const auto& [lane, sdp] : lanes->items()) {
        if (!sdp.is_string()) throw SignalingError(SignalingError::unreadable);
        description.descriptions[lane] = sdp.get<std::string>();
    }
    return description;
}

}  // namespace tessam
