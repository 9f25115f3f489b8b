#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "media/capture_quality.h"

namespace tessam {

// The body of qualityRequest and qualityState: a preset's raw value and the
// turbo contrast. A peer without "video-efficient-v1" gets the bare raw value.
struct VideoQualityOptions {
    static constexpr double minimumContrast = 0.8;
    static constexpr double maximumContrast = 1.5;
    // Above this a body that is not a bare raw value is not parsed.
    static constexpr std::size_t maximumJsonBody = 256;

    std::string quality;
    double contrast = 1.0;

    VideoQualityOptions() = default;
    // Stored unchanged, not clamped.
    VideoQualityOptions(CaptureQuality preset, double contrast)
        : quality(rawValue(preset)), contrast(contrast) {}

    // A known raw value and a finite contrast within 0.8…1.5.
    bool isValid() const;
    // The preset named by `quality`, if it names one.
    std::optional<CaptureQuality> preset() const;

    // {"quality":…,"contrast":…}, compact. A non-finite contrast is written as
    // null, which no reader accepts.
    Bytes encoded() const;

    // Reads a received body: a bare raw value (contrast 1.0) first, then the
    // JSON object; none for anything malformed, oversized or out of range.
    static std::optional<VideoQualityOptions> decode(ByteView body);

    friend bool operator==(const VideoQualityOptions&, const VideoQualityOptions&) = default;
};

}  // namespace tessam
