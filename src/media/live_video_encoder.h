#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "media/capture_quality.h"
#include "media/video_frame.h"
#include "media/video_rate_budget.h"

namespace tessam {

// The JPEG encoder of the sharing side, used while H.264 is off and for any
// frame H.264 did not deliver. Turbo pictures are grey, shrunk until they fit
// 48,000 bytes and paced by a token bucket. Used on the capture queue only.
class LiveVideoEncoder {
public:
    enum class SkipReason { conversion, payloadTooLarge, bandwidth };

    static constexpr std::size_t turboMaximumFrameBytes = 48'000;
    static constexpr std::size_t maximumFrameBytes = 1'500'000;
    static constexpr double budgetBytesPerSecond = 500'000;
    static constexpr long long budgetBurstBytes = 64'000;

    LiveVideoEncoder();
    ~LiveVideoEncoder();
    LiveVideoEncoder(const LiveVideoEncoder&) = delete;
    LiveVideoEncoder& operator=(const LiveVideoEncoder&) = delete;

    // A baseline JPEG file with a restart marker after every MCU row, or none
    // with the reason in lastSkip(). `now` is seconds of system uptime. For
    // turbo the caller has already applied the contrast.
    std::optional<Bytes> encode(const VideoFrame& image, CaptureQuality quality, double now);

    std::optional<SkipReason> lastSkip() const { return lastSkip_; }
    const VideoRateBudget& budget() const { return budget_; }

private:
    struct Jpeg;

    std::optional<Bytes> encodeTurbo(const VideoFrame& image, double now);
    // The grey picture scaled to fit `targetWidth`, never enlarged.
    bool scaleGrey(int targetWidth);

    std::unique_ptr<Jpeg> jpeg_;
    std::optional<SkipReason> lastSkip_;
    VideoRateBudget budget_{budgetBytesPerSecond, budgetBurstBytes};
    std::optional<CaptureQuality> previous_;
};

}  // namespace tessam
