#include "media/live_video_decoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>

#include <turbojpeg.h>

#include "base/byte_order.h"
#include "media/ffmpeg_api.h"
#include "media/h264_sequence_parameter_set.h"
#include "media/h264_video_packet.h"
#include "media/jpeg_strips.h"
#include "media/split_worker.h"

namespace tessam {
namespace {

[[noreturn]] void invalid() { throw WireError(WireError::invalidPacket); }

// A warning (truncated or corrupt data) counts as failure, and progressive
// files with absurd scan counts are refused. Plain chroma upsampling is
// faster, suits the box-filtered chroma of our encoder, and never looks past
// an MCU row, so parts cut at restart markers decode to the same pixels as
// the whole file.
constexpr int jpegFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS | TJFLAG_FASTUPSAMPLE;

// Decodes a JPEG of exactly `width` × `rows` into rows that start at `pixels`.
bool decompressInto(tjhandle handle, ByteView file, std::uint8_t* pixels, int width, std::size_t stride, int rows) {
    return tjDecompress2(handle, file.data(), static_cast<unsigned long>(file.size()), pixels, width, int(stride), rows,
                         TJPF_BGRA, jpegFlags) == 0;
}

// The interval where the top part ends, so both parts take about as long.
// Measured on screen pictures: a byte of entropy-coded data costs about as
// much as eight output pixels.
int balancedCut(const JpegStrips& strips) {
    const int count = strips.intervals();
    constexpr double pixelsPerByte = 8;
    auto cost = [&](int first, int end) {
        const int endRow = std::min(end * strips.intervalRows(), strips.height());
        const double pixels = double(endRow - first * strips.intervalRows()) * strips.width();
        return pixelsPerByte * double(strips.entropyBytes(first, end)) + pixels;
    };
    const double total = cost(0, count);
    int best = 1;
    double bestGap = total;
    for (int cut = 1; cut < count; ++cut) {
        const double gap = std::abs(2 * cost(0, cut) - total);
        if (gap < bestGap) {
            bestGap = gap;
            best = cut;
        }
    }
    return best;
}

// The stream's own colour matrix where libswscale has it; BT.601, which
// untagged streams and our own encoder use, for the rest.
int swscaleMatrix(AVColorSpace colorspace) {
    switch (colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_DEFAULT;
    }
}

struct PlainFormat {
    AVPixelFormat format;
    bool fullRange;
};

PlainFormat plainFormat(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return {AV_PIX_FMT_YUV420P, true};
    case AV_PIX_FMT_YUVJ422P: return {AV_PIX_FMT_YUV422P, true};
    case AV_PIX_FMT_YUVJ444P: return {AV_PIX_FMT_YUV444P, true};
    case AV_PIX_FMT_YUVJ440P: return {AV_PIX_FMT_YUV440P, true};
    case AV_PIX_FMT_YUVJ411P: return {AV_PIX_FMT_YUV411P, true};
    default: return {format, false};
    }
}

}  // namespace

struct LiveVideoDecoder::Codec {
    std::shared_ptr<const FFmpegApi> av;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* converter = nullptr;
    int converterFormat = -1;
    int converterMatrix = -1;
    int converterRange = -1;
    int width = 0;
    int height = 0;

    explicit Codec(std::shared_ptr<const FFmpegApi> api) : av(std::move(api)) {}
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    ~Codec() {
        av->sws_freeContext(converter);
        av->av_frame_free(&frame);
        av->av_packet_free(&packet);
        av->avcodec_free_context(&context);
    }
};

struct LiveVideoDecoder::Jpeg {
    tjhandle handle = tjInitDecompress();
    // The top part of a picture cut at restart markers decodes on the worker
    // with a decompressor of its own; the bottom part here with `handle`.
    tjhandle topHandle = nullptr;
    Bytes partFiles[2];
    std::unique_ptr<SplitWorker> worker;

    Jpeg() = default;
    Jpeg(const Jpeg&) = delete;
    Jpeg& operator=(const Jpeg&) = delete;
    ~Jpeg() {
        // The worker thread ends before the decompressors it may use.
        worker.reset();
        destroyHandles();
    }

    // TurboJPEG leaves a decompressor half way through the headers of a file
    // it refused, and every later file then fails: fresh ones start clean.
    void renew() {
        destroyHandles();
        handle = tjInitDecompress();
    }

private:
    void destroyHandles() {
        if (topHandle) tjDestroy(topHandle);
        if (handle) tjDestroy(handle);
        topHandle = nullptr;
        handle = nullptr;
    }
};

LiveVideoDecoder::LiveVideoDecoder() = default;

LiveVideoDecoder::~LiveVideoDecoder() = default;

void LiveVideoDecoder::reset() {
    dropCodec();
    if (jpeg_) jpeg_->renew();
}

void LiveVideoDecoder::dropCodec() {
    codec_.reset();
    signature_.clear();
    needsKeyframe_ = true;
}

VideoFrame LiveVideoDecoder::outputFrame(int width, int height) {
    // Three pictures cover the one on screen, the one on its way and this one.
    constexpr std::size_t poolSize = 3;
    for (VideoFrame& frame : pool_) {
        if (frame.width != width || frame.height != height || frame.pixels.use_count() != 1) continue;
        // Pairs with the release in the last holder's drop of its reference.
        std::atomic_thread_fence(std::memory_order_acquire);
        return frame;
    }
    VideoFrame frame = VideoFrame::allocate(width, height);
    std::erase_if(pool_, [&](const VideoFrame& old) { return old.width != width || old.height != height; });
    if (pool_.size() < poolSize) pool_.push_back(frame);
    return frame;
}

std::optional<VideoFrame> LiveVideoDecoder::decode(ByteView payload) {
    std::vector<VideoFrame> pictures = decodeAll(payload);
    if (pictures.empty()) return std::nullopt;
    return std::move(pictures.back());
}

std::vector<VideoFrame> LiveVideoDecoder::decodeAll(ByteView payload) {
    std::vector<VideoFrame> pictures;
    if (H264VideoPacket::isH264(payload)) {
        decodeH264(payload, pictures);
    } else if (auto image = decodeJpeg(payload)) {
        pictures.push_back(std::move(*image));
    }
    return pictures;
}

std::vector<VideoFrame> LiveVideoDecoder::drain() {
    std::vector<VideoFrame> pictures;
    drainInto(pictures);
    return pictures;
}

std::optional<VideoFrame> LiveVideoDecoder::decodeJpeg(ByteView payload) {
    // JPEG only: no other image format reaches a decoder.
    if (payload.size() < 3 || payload[0] != 0xFF || payload[1] != 0xD8 || payload[2] != 0xFF) invalid();
    if (payload.size() > H264VideoPacket::maximumSize) invalid();
    if (!jpeg_) jpeg_ = std::make_unique<Jpeg>();
    if (!jpeg_->handle) jpeg_->renew();
    if (!jpeg_->handle) invalid();

    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(jpeg_->handle, payload.data(), static_cast<unsigned long>(payload.size()), &width, &height,
                            &subsampling, &colorspace) != 0)
        refuseJpeg();
    // The size is checked from the header, before any pixel memory is taken.
    if (width < 1 || width > H264VideoPacket::maximumWidth || height < 1 || height > H264VideoPacket::maximumHeight)
        refuseJpeg();

    VideoFrame image = outputFrame(width, height);
    // Files with a restart marker every few MCU rows decode in two parts at
    // once; any other JPEG as a whole.
    const auto strips = JpegStrips::read(payload);
    if (strips && strips->width() == width && strips->height() == height) {
        if (!decodeStrips(*strips, image)) refuseJpeg();
        return image;
    }
    if (!decompressInto(jpeg_->handle, payload, image.pixels.get(), width, image.stride, height)) refuseJpeg();
    return image;
}

void LiveVideoDecoder::refuseJpeg() {
    // A refused file costs that file only.
    jpeg_->renew();
    invalid();
}

bool LiveVideoDecoder::decodeStrips(const JpegStrips& strips, VideoFrame& image) {
    Jpeg& jpeg = *jpeg_;
    if (!jpeg.topHandle) jpeg.topHandle = tjInitDecompress();
    if (!jpeg.topHandle) return false;
    if (!jpeg.worker) jpeg.worker = std::make_unique<SplitWorker>();

    const tjhandle handles[2] = {jpeg.topHandle, jpeg.handle};
    const int bounds[3] = {0, balancedCut(strips), strips.intervals()};
    bool failed[2] = {false, false};
    // The top part runs on the worker, the bottom one here; without a second
    // core both come here at once and the file is decoded whole.
    const std::function<void(int, int)> job = [&](int first, int end) {
        try {
            const int firstInterval = bounds[first], endInterval = bounds[end];
            if (firstInterval == 0 && endInterval == strips.intervals()) {
                failed[first] = !decompressInto(handles[first], strips.file(), image.pixels.get(),
                                                image.width, image.stride, image.height);
                return;
            }
            Bytes& file = jpeg.partFiles[first];
            const JpegStrips::Strip strip = strips.write(firstInterval, endInterval, file);
            failed[first] = !decompressInto(handles[first], file, image.row(strip.firstRow), image.width,
                                            image.stride, strip.rows);
        } catch (...) {
            failed[first] = true;
        }
    };
    jpeg.worker->run(0, 2, 1, job);
    return !failed[0] && !failed[1];
}

void LiveVideoDecoder::rebuild(ByteView sps, ByteView pps, int width, int height) {
    dropCodec();
    const auto parameters = H264SequenceParameterSet::read(sps);
    if (!parameters || parameters->width != width || parameters->height != height) invalid();

    // Without FFmpeg no H.264 stream can be shown; JPEG pictures need none of it.
    auto api = FFmpegApi::load();
    if (!api) invalid();
    const FFmpegApi* av = api.get();
    const AVCodec* h264 = av->avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!h264) invalid();
    auto codec = std::make_unique<Codec>(std::move(api));
    codec->context = av->avcodec_alloc_context3(h264);
    codec->packet = av->av_packet_alloc();
    codec->frame = av->av_frame_alloc();
    if (!codec->context || !codec->packet || !codec->frame) invalid();

    // avcC: version, profile, compatibility, level, 4-byte lengths, one SPS, one PPS.
    Bytes config = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    be::appendU16(config, std::uint16_t(sps.size()));
    config.insert(config.end(), sps.begin(), sps.end());
    config.push_back(1);
    be::appendU16(config, std::uint16_t(pps.size()));
    config.insert(config.end(), pps.begin(), pps.end());
    auto* extradata = static_cast<std::uint8_t*>(av->av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) invalid();
    std::copy(config.begin(), config.end(), extradata);
    codec->context->extradata = extradata;
    codec->context->extradata_size = int(config.size());

    // Slice threads only: frame threads would hold pictures back.
    codec->context->thread_type = FF_THREAD_SLICE;
    codec->context->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    codec->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Damaged data is an error, not a concealed picture, and no in-band
    // parameter set may grow the picture past what a payload can describe.
    codec->context->err_recognition = AV_EF_EXPLODE;
    codec->context->max_pixels = std::int64_t(H264VideoPacket::maximumWidth) * H264VideoPacket::maximumHeight;
    if (av->avcodec_open2(codec->context, h264, nullptr) < 0) invalid();

    codec->width = width;
    codec->height = height;
    codec_ = std::move(codec);
    signature_.assign(sps.begin(), sps.end());
    signature_.insert(signature_.end(), pps.begin(), pps.end());
}

void LiveVideoDecoder::decodeH264(ByteView payload, std::vector<VideoFrame>& pictures) {
    const H264VideoPacket packet = H264VideoPacket::parse(payload);
    const bool sameSignature = signature_.size() == packet.sps.size() + packet.pps.size() &&
                               std::equal(packet.sps.begin(), packet.sps.end(), signature_.begin()) &&
                               std::equal(packet.pps.begin(), packet.pps.end(), signature_.begin() + packet.sps.size());
    // A header that no longer matches the parameter sets goes through the
    // rebuild too, whose size check refuses it.
    if (!codec_ || !sameSignature || packet.width != codec_->width || packet.height != codec_->height) {
        drainInto(pictures);
        rebuild(packet.sps, packet.pps, packet.width, packet.height);
    }
    if (needsKeyframe_ && !packet.keyframe) return;

    const FFmpegApi* av = codec_->av.get();
    AVPacket* input = codec_->packet;
    av->av_packet_unref(input);
    if (av->av_new_packet(input, int(packet.sample.size())) < 0) invalid();
    std::copy(packet.sample.begin(), packet.sample.end(), input->data);
    if (packet.keyframe) input->flags |= AV_PKT_FLAG_KEY;

    const int sent = av->avcodec_send_packet(codec_->context, input);
    av->av_packet_unref(input);
    // A frame without a picture yet is not lost: a reordering stream gives
    // it with a later payload.
    if (sent < 0 || !receive(pictures)) {
        lose();
        return;
    }
    needsKeyframe_ = false;
}

bool LiveVideoDecoder::receive(std::vector<VideoFrame>& pictures) {
    const FFmpegApi* av = codec_->av.get();
    AVFrame* picture = codec_->frame;
    for (;;) {
        av->av_frame_unref(picture);
        const int received = av->avcodec_receive_frame(codec_->context, picture);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
        if (received < 0 || (picture->flags & AV_FRAME_FLAG_CORRUPT) != 0 || picture->decode_error_flags != 0) {
            av->av_frame_unref(picture);
            return false;
        }
        if (picture->width != codec_->width || picture->height != codec_->height) {
            // The stream changed its own size in band.
            av->av_frame_unref(picture);
            dropCodec();
            invalid();
        }
        auto image = convert(*picture);
        av->av_frame_unref(picture);
        if (!image) return false;
        pictures.push_back(std::move(*image));
    }
}

std::optional<VideoFrame> LiveVideoDecoder::convert(const AVFrame& picture) {
    const FFmpegApi* av = codec_->av.get();
    // libswscale keeps a full-range (J) format as the plain one with a range
    // of its own, so the plain format is asked for and the range set below.
    const auto [format, fullRange] = plainFormat(AVPixelFormat(picture.format));
    if (!codec_->converter || format != codec_->converterFormat) {
        av->sws_freeContext(codec_->converter);
        codec_->converter = av->sws_getContext(picture.width, picture.height, format, picture.width, picture.height,
                                               AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        codec_->converterFormat = format;
        codec_->converterMatrix = -1;
        if (!codec_->converter) return std::nullopt;
    }
    SwsContext* converter = codec_->converter;
    const int matrix = swscaleMatrix(picture.colorspace);
    const int range = fullRange || picture.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    if (matrix != codec_->converterMatrix || range != codec_->converterRange) {
        av->sws_setColorspaceDetails(converter, av->sws_getCoefficients(matrix), range,
                                     av->sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        codec_->converterMatrix = matrix;
        codec_->converterRange = range;
    }

    VideoFrame image = outputFrame(picture.width, picture.height);
    std::uint8_t* planes[4] = {image.pixels.get(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.stride), 0, 0, 0};
    const int rows = av->sws_scale(converter, picture.data, picture.linesize, 0, picture.height, planes, strides);
    if (rows != image.height) return std::nullopt;
    return image;
}

void LiveVideoDecoder::drainInto(std::vector<VideoFrame>& pictures) {
    if (!codec_) return;
    // Only a running stream holds pictures back.
    if (!needsKeyframe_ && codec_->av->avcodec_send_packet(codec_->context, nullptr) >= 0) receive(pictures);
    lose();
}

void LiveVideoDecoder::lose() {
    codec_->av->avcodec_flush_buffers(codec_->context);
    needsKeyframe_ = true;
}

}  // namespace tessam
