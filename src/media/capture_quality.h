#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessam {

// The four capture presets. Their raw values are both the labels of the
// quality picker and the words carried in quality messages.
enum class CaptureQuality : std::uint8_t { fluid, balanced, sharp, turbo };

inline constexpr std::array<CaptureQuality, 4> allCaptureQualities = {
    CaptureQuality::fluid, CaptureQuality::balanced, CaptureQuality::sharp, CaptureQuality::turbo};

// "Fluida", "Equilibrada", "Precisión", "Turbo" (UTF-8, precomposed ó).
std::string_view rawValue(CaptureQuality quality);

// Exactly one of the raw values, canonically equivalent Unicode forms included
// (a decomposed "Precisión" counts); anything else gives none.
std::optional<CaptureQuality> captureQualityFromRaw(std::string_view text);

// The largest captured width in pixels.
int captureWidth(CaptureQuality quality);
// Capture and encoding frame rate; also the H.264 keyframe interval in frames.
std::int32_t captureFps(CaptureQuality quality);
// Average H.264 bit rate in bit/s.
int captureBitrate(CaptureQuality quality);
// JPEG quality 0…1; for turbo, the first step of its size cascade.
double captureJpegQuality(CaptureQuality quality);
// The line shown under the picker entry.
std::string_view captureDetail(CaptureQuality quality);

}  // namespace tessam
