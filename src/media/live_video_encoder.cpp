#include "media/live_video_encoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "media/color_controls.h"
#include "media/ffmpeg_api.h"

namespace tessam {
namespace {

// The library reports errors by calling error_exit, which must not return:
// it jumps back to the setjmp in the function that made the failing call.
struct ErrorManager {
    jpeg_error_mgr base;  // first, so the library's pointer is ours too
    std::jmp_buf jump;
};

[[noreturn]] void jumpOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void dropMessage(j_common_ptr) {}

// Writes into one buffer kept between frames; it only ever grows.
struct Destination {
    jpeg_destination_mgr base;  // first, as above
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
};

// Grows the buffer to at least `capacity` bytes, keeping what it holds.
void reserveDestination(j_compress_ptr info, Destination* destination, std::size_t capacity) {
    if (capacity <= destination->capacity) return;
    auto* buffer = static_cast<unsigned char*>(std::realloc(destination->buffer, capacity));
    if (!buffer) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    destination->buffer = buffer;
    destination->capacity = capacity;
}

// The library writes a byte before it checks for room, so the buffer is never empty.
void startDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    reserveDestination(info, destination, 64 * 1024);
    destination->base.next_output_byte = destination->buffer;
    destination->base.free_in_buffer = destination->capacity;
}

// Called with the whole buffer full: doubles it and carries on behind the old end.
boolean growDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    const std::size_t used = destination->capacity;
    reserveDestination(info, destination, 2 * used);
    destination->base.next_output_byte = destination->buffer + used;
    destination->base.free_in_buffer = destination->capacity - used;
    return TRUE;
}

void finishDestination(j_compress_ptr) {}

// The library calls below may jump back to the setjmp, so these two
// functions hold nothing that needs a destructor.
bool createCompressor(jpeg_compress_struct* info, ErrorManager* errors) {
    info->err = jpeg_std_error(&errors->base);
    errors->base.error_exit = jumpOnError;
    errors->base.output_message = dropMessage;
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(info);
    return true;
}

// One baseline JPEG of `rows`; 4:2:0 colour from BGRX, or grey from one
// byte per pixel. A restart marker after every MCU row lets the receiver
// decode parts of the picture at the same time.
bool compressRows(jpeg_compress_struct* info, ErrorManager* errors, JSAMPARRAY rows, int width, int height, bool grey,
                  int quality) {
    if (setjmp(errors->jump)) {
        jpeg_abort_compress(info);
        return false;
    }
    info->image_width = JDIMENSION(width);
    info->image_height = JDIMENSION(height);
    info->input_components = grey ? 1 : 4;
    info->in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(info);
    jpeg_set_colorspace(info, grey ? JCS_GRAYSCALE : JCS_YCbCr);
    if (!grey) {
        info->comp_info[0].h_samp_factor = 2;
        info->comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c) info->comp_info[c].h_samp_factor = info->comp_info[c].v_samp_factor = 1;
    }
    jpeg_set_quality(info, quality, TRUE);
    info->dct_method = JDCT_ISLOW;
    info->optimize_coding = FALSE;
    info->restart_interval = 0;
    info->restart_in_rows = 1;
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height)
        jpeg_write_scanlines(info, rows + info->next_scanline, info->image_height - info->next_scanline);
    jpeg_finish_compress(info);
    return true;
}

}  // namespace

struct LiveVideoEncoder::Jpeg {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    Destination destination{};
    bool ready = false;
    std::vector<JSAMPROW> rows;

    // The full-size grey picture and its scaled copy, kept between frames.
    Bytes grey;
    int greyWidth = 0;
    int greyHeight = 0;
    Bytes scaled;
    const std::uint8_t* scaledPixels = nullptr;
    int scaledWidth = 0;
    int scaledHeight = 0;
    // Loaded with the first grey picture that needs scaling.
    std::shared_ptr<const FFmpegApi> av;
    SwsContext* scaler = nullptr;

    Jpeg() {
        ready = createCompressor(&info, &errors);
        if (!ready) return;
        destination.base.init_destination = startDestination;
        destination.base.empty_output_buffer = growDestination;
        destination.base.term_destination = finishDestination;
        info.dest = &destination.base;
    }

    ~Jpeg() {
        if (scaler) av->sws_freeContext(scaler);
        if (ready) jpeg_destroy_compress(&info);
        std::free(destination.buffer);
    }

    Jpeg(const Jpeg&) = delete;
    Jpeg& operator=(const Jpeg&) = delete;

    // One JPEG at quality q (0…1) of BGRX pixels, or of grey ones; none when
    // the library refuses.
    std::optional<Bytes> compress(const std::uint8_t* pixels, int width, int pitch, int height, bool isGrey,
                                  double q) {
        if (!ready || width < 1 || height < 1) return std::nullopt;
        rows.resize(std::size_t(height));
        for (int y = 0; y < height; ++y)
            rows[std::size_t(y)] = const_cast<JSAMPROW>(pixels + std::size_t(y) * std::size_t(pitch));
        const int quality = std::clamp(int(std::lround(q * 100)), 1, 100);
        if (!compressRows(&info, &errors, rows.data(), width, height, isGrey, quality)) return std::nullopt;
        const std::size_t size = destination.capacity - destination.base.free_in_buffer;
        return Bytes(destination.buffer, destination.buffer + size);
    }
};

LiveVideoEncoder::LiveVideoEncoder() : jpeg_(std::make_unique<Jpeg>()) {}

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

    auto file = jpeg_->compress(image.pixels.get(), image.width, int(image.stride), image.height, false,
                                captureJpegQuality(quality));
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
    if (!jpeg.av) jpeg.av = FFmpegApi::load();
    if (!jpeg.av) return false;
    const FFmpegApi* av = jpeg.av.get();
    jpeg.scaler = av->sws_getCachedContext(jpeg.scaler, jpeg.greyWidth, jpeg.greyHeight, AV_PIX_FMT_GRAY8, width,
                                           height, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
    if (!jpeg.scaler) return false;
    jpeg.scaled.resize(std::size_t(width) * std::size_t(height));
    jpeg.scaledPixels = jpeg.scaled.data();
    const std::uint8_t* source[4] = {jpeg.grey.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {jpeg.greyWidth, 0, 0, 0};
    std::uint8_t* destination[4] = {jpeg.scaled.data(), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {width, 0, 0, 0};
    return av->sws_scale(jpeg.scaler, source, sourceStride, 0, jpeg.greyHeight, destination, destinationStride) ==
           height;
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
        candidate = jpeg.compress(jpeg.scaledPixels, jpeg.scaledWidth, jpeg.scaledWidth, jpeg.scaledHeight, true,
                                  step.quality);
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
