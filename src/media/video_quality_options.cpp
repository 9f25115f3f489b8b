/*
 * Converts a quality preset and contrast to and from a message body. encoded() writes a JSON
 * object; decode() takes either a bare preset name or such an object, and gives nothing for a body
 * it cannot accept.
 */
#include "media/video_quality_options.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tessam {

bool VideoQualityOptions::isValid() const {
    return preset().has_value() && std::isfinite(contrast) && contrast >= minimumContrast &&
           contrast <= maximumContrast;
}

std::optional<CaptureQuality> VideoQualityOptions::preset() const { return captureQualityFromRaw(quality); }

Bytes VideoQualityOptions::encoded() const {
    nlohmann::ordered_json body;
    body["quality"] = quality;
    body["contrast"] = contrast;
    // With `replace`, invalid UTF-8 in the quality text becomes a replacement character; by
    // default dump() would throw.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

std::optional<VideoQualityOptions> VideoQualityOptions::decode(ByteView body) {
    if (Text::isValidUtf8(body)) {
        // A bare name carries no contrast, so it gets the neutral 1.0.
        if (auto bare = captureQualityFromRaw(asText(body))) return VideoQualityOptions(*bare, 1.0);
    }
    if (body.size() > maximumJsonBody) return std::nullopt;

    // The final false makes malformed JSON come back as a discarded value, not as an exception.
    const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto quality = json.find("quality");
    const auto contrast = json.find("contrast");
    if (quality == json.end() || !quality->is_string()) return std::nullopt;
    if (contrast == json.end() || !contrast->is_number()) return std::nullopt;

    const auto preset = captureQualityFromRaw(quality->get_ref<const std::string&>());
    const double value = contrast->get<double>();
    if (!preset) return std::nullopt;
    // The preset's own spelling, so later comparisons need no Unicode rules.
    VideoQualityOptions options(*preset, value);
    // The preset is known by now, so this refuses a contrast outside its range.
    if (!options.isValid()) return std::nullopt;
    return options;
}

}  // namespace tessam
