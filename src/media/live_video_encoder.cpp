#include "media/live_video_encoder.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <turbojpeg.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/av_log_quiet.h"
#include "media/color_controls.h"

namespace tessam {

struct LiveVideoEncoder::Jpeg {
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long capacity = 0;

    // The full-size grey picture and its scaled copy, kept between frames.
    Bytes grey;
    int greyWidth = 0;
    int greyHeight = 0;
    Bytes scaled;
    const std::uint8_t* scaledPixels = nullptr;
    int scaledWidth = 0;
    int scaledHeight = 0;
    SwsContext* scaler = nullptr;

    ~Jpeg() {
        sws_freeContext(scaler);
        if (buffer) tjFree(buffer);
        if (handle) tjDestroy(handle);
    }

    // One JPEG at quality q (0…1); none when the library refuses.
    std::optional<Bytes> compress(const std::uint8_t* pixels, int width, int pitch, int height, int format,
                                  int subsampling, double q) {
        if (!handle) return std::nullopt;
        const unsigned long needed = tjBufSize(width, height, subsampling);
        if (needed == static_cast<unsigned long>(-1) || needed > static_cast<unsigned long>(INT_MAX))
            return std::nullopt;
        if (needed > capacity) {
            if (buffer) tjFree(buffer);
            buffer = tjAlloc(int(needed));
            capacity = buffer ? needed : 0;
            if (!buffer) return std::nullopt;
        }
        unsigned long size = capacity;
        const int quality = std::clamp(int(std::lround(q * 100)), 1, 100);
        if (tjCompress2(handle, pixels, width, pitch, height, format, &buffer, &size, subsampling, quality,
                        TJFLAG_NOREALLOC) != 0)
            return std::nullopt;
        return Bytes(buffer, buffer + size);
    }
};

LiveVideoEncoder::LiveVideoEncoder() : jpeg_(std::make_unique<Jpeg>()) { silenceAvLog(); }

LiveVideoEncoder::~LiveVideoEncoder() = default;

std::optional<Bytes> LiveVideoEncoder::encode(const VideoFrame& image, CaptureQuality quality, double now) {
    lastSkip_.reset();
    if (!std::isfinite(now) || !image.isValid() || image.stride > std::size_t(INT_MAX)) {
        lastSkip_ = SkipReason::conversion;
        return std::nullopt;
    }
    if (previous_ != quality) {
        budget_ = VideoRateBudget(budgetBytesPerSecond, budgetBurstBytes);
        previous_ = quality;
    }
    if (quality == CaptureQuality::turbo) return encodeTurbo(image, now);

    auto file = jpeg_->compress(image.pixels.get(), image.width, int(image.stride), image.height, TJPF_BGRX,
                                TJSAMP_420, captureJpegQuality(quality));
    if (!file) {
        lastSkip_ = SkipReason::conversion;
        return std::nullopt;
    }
    if (file->size() > maximumFrameBytes) {
        lastSkip_ = SkipReason::payloadTooLarge;
        return std::nullopt;
    }
    return file;
}

bool LiveVideoEncoder::scaleGrey(int targetWidth) {
    Jpeg& jpeg = *jpeg_;
    const double scale = std::min(double(targetWidth) / jpeg.greyWidth, 1.0);
    const int width = std::max(1, int(std::lround(jpeg.greyWidth * scale)));
    const int height = std::max(1, int(std::lround(jpeg.greyHeight * scale)));
    jpeg.scaledWidth = width;
    jpeg.scaledHeight = height;
    if (width == jpeg.greyWidth && height == jpeg.greyHeight) {
        jpeg.scaledPixels = jpeg.grey.data();
        return true;
    }
    jpeg.scaler = sws_getCachedContext(jpeg.scaler, jpeg.greyWidth, jpeg.greyHeight, AV_PIX_FMT_GRAY8, width, height,
                                       AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
    if (!jpeg.scaler) return false;
    jpeg.scaled.resize(std::size_t(width) * std::size_t(height));
    jpeg.scaledPixels = jpeg.scaled.data();
    const std::uint8_t* source[4] = {jpeg.grey.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {jpeg.greyWidth, 0, 0, 0};
    std::uint8_t* destination[4] = {jpeg.scaled.data(), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {width, 0, 0, 0};
    return sws_scale(jpeg.scaler, source, sourceStride, 0, jpeg.greyHeight, destination, destinationStride) == height;
}

std::optional<Bytes> LiveVideoEncoder::encodeTurbo(const VideoFrame& image, double now) {
    Jpeg& jpeg = *jpeg_;
    jpeg.greyWidth = image.width;
    jpeg.greyHeight = image.height;
    jpeg.grey.resize(std::size_t(image.width) * std::size_t(image.height));
    ColorControls().grey(image, 0, image.height, image.width, jpeg.grey.data(), std::size_t(image.width));

    struct Step {
        int width;
        double quality;
    };
    constexpr Step steps[] = {{960, 0.35}, {640, 0.2}, {640, 0.08}};
    std::optional<Bytes> candidate;
    int scaledFor = 0;
    for (const Step& step : steps) {
        if (step.width != scaledFor) {
            if (!scaleGrey(step.width)) break;
            scaledFor = step.width;
        }
        candidate = jpeg.compress(jpeg.scaledPixels, jpeg.scaledWidth, jpeg.scaledWidth, jpeg.scaledHeight, TJPF_GRAY,
                                  TJSAMP_GRAY, step.quality);
        if (candidate && candidate->size() <= turboMaximumFrameBytes) break;
        if (&step == &steps[2]) break;
        candidate.reset();
    }
    if (!candidate) {
        lastSkip_ = SkipReason::conversion;
        return std::nullopt;
    }
    if (candidate->size() > turboMaximumFrameBytes) {
        lastSkip_ = SkipReason::payloadTooLarge;
        return std::nullopt;
    }
    if (!budget_.admit(static_cast<long long>(candidate->size()), now)) {
        lastSkip_ = SkipReason::bandwidth;
        return std::nullopt;
    }
    return candidate;
}

}  // namespace tessam
