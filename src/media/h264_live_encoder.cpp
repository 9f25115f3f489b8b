#include "media/h264_live_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include <x264.h>

#include "media/color_controls.h"
#include "media/h264_video_packet.h"
#include "media/i420_converter.h"
#include "media/split_worker.h"

namespace tessam {
namespace {

// Fast enough for 1080p at 25 frames a second on two cores; the faster
// "ultrafast" costs about 5 dB at the same rate.
constexpr const char* speedPreset = "superfast";
// Screens scroll and move by whole pixels: sub-pixel motion search costs
// about a tenth of the time and gains nothing measurable on them.
constexpr int subpixelRefinement = 0;
// A prepared session codes this many plain frames that are never sent: x264
// allocates its picture buffers during the first two frames, and at 1080p
// the page faults alone cost up to 10 ms a frame on a busy machine, which
// would otherwise fall on the share's first pictures.
constexpr int warmFrames = 2;
// The rate buffer holds half a second and starts half full.
constexpr double rateBufferSeconds = 0.5;
constexpr double rateBufferStart = 0.5;

// Gives a running encoder another rate; its rate buffer keeps what it holds.
bool setRate(x264_t* encoder, int kbps) {
    x264_param_t param;
    x264_encoder_parameters(encoder, &param);
    param.rc.i_bitrate = kbps;
    param.rc.i_vbv_max_bitrate = kbps;
    return x264_encoder_reconfig(encoder, &param) == 0;
}

}  // namespace

struct H264LiveEncoder::Session {
    x264_t* encoder = nullptr;
    x264_picture_t picture{};
    bool pictureAllocated = false;
    Bytes sps;
    Bytes pps;
    std::int64_t frames = 0;
    int kbps = 0;
    // After a warm-up the rate stays lowered until this frame; -1 once it is back.
    std::int64_t fullRateFrom = -1;
    SplitWorker rows;

    ~Session() {
        if (pictureAllocated) x264_picture_clean(&picture);
        if (encoder) x264_encoder_close(encoder);
    }
};

H264LiveEncoder::H264LiveEncoder() = default;

H264LiveEncoder::~H264LiveEncoder() = default;

std::optional<Bytes> H264LiveEncoder::encode(const VideoFrame& frame, double pts, CaptureQuality quality,
                                             double contrast) {
    (void)pts;
    const std::int32_t fps = captureFps(quality);
    if (quality == CaptureQuality::turbo)
        return encodePicture(frame, captureBitrate(quality), fps, Fill::grey, ColorControls::safeContrast(contrast));
    return encodePicture(frame, captureBitrate(quality), fps, Fill::colour, 1.0);
}

std::optional<Bytes> H264LiveEncoder::encode(const VideoFrame& frame, double pts, int bitrate, std::int32_t fps) {
    // The packet carries the time stamp; the stream itself runs on frame counts.
    (void)pts;
    return encodePicture(frame, bitrate, fps, Fill::colour, 1.0);
}

bool H264LiveEncoder::prepare(int width, int height, CaptureQuality quality) {
    if (width <= 0 || height <= 0) return false;
    return sessionFor(width, height, captureBitrate(quality), captureFps(quality), warmFrames);
}

bool H264LiveEncoder::sessionFor(int frameWidth, int frameHeight, int bitrate, std::int32_t fps, int warm) {
    if (frameWidth > H264VideoPacket::maximumWidth || frameHeight > H264VideoPacket::maximumHeight) return false;
    const int width = frameWidth & ~1;
    const int height = frameHeight & ~1;
    if (width < 2 || height < 2) return false;

    const std::string key =
        std::to_string(frameWidth) + "x" + std::to_string(frameHeight) + ":" + std::to_string(bitrate);
    if (session_ && configuration_ == key) return true;
    if (!openSession(width, height, bitrate, fps, warm)) return false;
    configuration_ = key;
    forceNextKeyframe_ = true;
    return true;
}

bool H264LiveEncoder::openSession(int width, int height, int bitrate, std::int32_t fps, int warm) {
    session_.reset();
    configuration_.reset();
    if (bitrate <= 0 || fps <= 0) return false;

    x264_param_t param;
    if (x264_param_default_preset(&param, speedPreset, "zerolatency") < 0) return false;
    param.i_log_level = X264_LOG_NONE;
    param.i_csp = X264_CSP_I420;
    param.i_width = width;
    param.i_height = height;
    param.i_fps_num = std::uint32_t(fps);
    param.i_fps_den = 1;
    param.i_timebase_num = 1;
    param.i_timebase_den = std::uint32_t(fps);
    // One slice per thread; beyond four the extra slices cost more bits than
    // the threads save time at these sizes.
    param.i_threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    param.b_sliced_threads = 1;
    param.i_bframe = 0;
    param.analyse.i_subpel_refine = subpixelRefinement;
    param.i_keyint_max = fps;
    param.i_scenecut_threshold = 0;  // keyframes only when due or asked for: no bursts on a window switch
    param.b_intra_refresh = 0;
    param.b_repeat_headers = 0;  // parameter sets travel in every payload's header
    param.b_annexb = 0;          // 4-byte big-endian lengths, as the payload wants
    param.b_aud = 0;
    // The average rate, capped: a half-second buffer that starts half full
    // keeps every one-second window close to the average, start included.
    const int kbps = std::max(1, bitrate / 1000);
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = kbps;
    param.rc.i_vbv_max_bitrate = kbps;
    param.rc.i_vbv_buffer_size = std::max(1, int(kbps * rateBufferSeconds));
    param.rc.f_vbv_buffer_init = float(rateBufferStart);
    // BT.601 limited range, the conversion below and in the decoder.
    param.vui.i_colorprim = 6;
    param.vui.i_transfer = 6;
    param.vui.i_colmatrix = 6;
    param.vui.b_fullrange = 0;
    if (x264_param_apply_profile(&param, "main") < 0) return false;

    auto session = std::make_unique<Session>();
    session->kbps = kbps;
    session->encoder = x264_encoder_open(&param);
    if (!session->encoder) return false;
    if (x264_picture_alloc(&session->picture, X264_CSP_I420, width, height) < 0) return false;
    session->pictureAllocated = true;

    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(session->encoder, &nals, &count) < 0) return false;
    for (int i = 0; i < count; ++i) {
        if (nals[i].i_payload <= 4) continue;
        Bytes unit(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
        if (nals[i].i_type == NAL_SPS) session->sps = std::move(unit);
        else if (nals[i].i_type == NAL_PPS) session->pps = std::move(unit);
    }
    if (session->sps.empty() || session->pps.empty()) return false;

    if (warm > 0) {
        x264_image_t& planes = session->picture.img;
        std::memset(planes.plane[0], 16, std::size_t(planes.i_stride[0]) * std::size_t(height));
        for (int p = 1; p <= 2; ++p)
            std::memset(planes.plane[p], 128, std::size_t(planes.i_stride[p]) * std::size_t(height / 2));
        for (int i = 0; i < warm; ++i) {
            session->picture.i_type = i == 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
            session->picture.i_pts = session->frames++;
            x264_picture_t output;
            if (x264_encoder_encode(session->encoder, &nals, &count, &session->picture, &output) < 0) return false;
        }
        // Frames coded only to warm the session up cost next to nothing, so
        // they leave their share of the rate unspent twice over: in the
        // buffer and in the average's budget. Taking it out of the buffer
        // would starve the first keyframe, the picture a viewer waits for;
        // the buffer keeps it, and refills slower by both shares during the
        // first second instead, which keeps that second to the rate.
        const double unspent = std::min(0.5, 2.0 * double(warm) / double(fps));
        if (!setRate(session->encoder, std::max(1, int(std::lround(double(kbps) * (1.0 - unspent)))))) return false;
        session->fullRateFrom = session->frames + fps;
    }
    session_ = std::move(session);
    return true;
}

std::optional<Bytes> H264LiveEncoder::encodePicture(const VideoFrame& frame, int bitrate, std::int32_t fps, Fill fill,
                                                    double contrast) {
    if (!frame.isValid() || !sessionFor(frame.width, frame.height, bitrate, fps)) return std::nullopt;
    const int width = frame.width & ~1;
    const int height = frame.height & ~1;
    Session& session = *session_;
    x264_image_t& planes = session.picture.img;

    if (fill == Fill::grey) {
        // Luma through the contrast curve, in the stream's limited range;
        // chroma stays neutral.
        const ColorControls filter(contrast);
        session.rows.run(0, height, 2, [&](int first, int end) {
            filter.grey(frame, first, end, width, planes.plane[0], std::size_t(planes.i_stride[0]),
                        ColorControls::Range::limited);
        });
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < height / 2; ++y)
                std::memset(planes.plane[p] + std::size_t(y) * std::size_t(planes.i_stride[p]), 128,
                            std::size_t(width / 2));
    } else {
        const I420Converter::Planes target{planes.plane[0], std::size_t(planes.i_stride[0]),
                                           planes.plane[1], std::size_t(planes.i_stride[1]),
                                           planes.plane[2], std::size_t(planes.i_stride[2])};
        session.rows.run(0, height, 2, [&](int first, int end) {
            I420Converter::convert(frame, width, first, end, target);
        });
    }

    if (session.fullRateFrom >= 0 && session.frames >= session.fullRateFrom && setRate(session.encoder, session.kbps))
        session.fullRateFrom = -1;
    session.picture.i_type = forceNextKeyframe_ ? X264_TYPE_IDR : X264_TYPE_AUTO;
    session.picture.i_pts = session.frames++;
    forceNextKeyframe_ = false;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t output;
    const int size = x264_encoder_encode(session.encoder, &nals, &count, &session.picture, &output);
    if (size <= 0 || count <= 0) {
        forceNextKeyframe_ = true;
        return std::nullopt;
    }
    // With b_annexb off every NAL unit already starts with its 4-byte length.
    Bytes sample;
    sample.reserve(std::size_t(size));
    for (int i = 0; i < count; ++i) sample.insert(sample.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);

    auto payload = H264VideoPacket::make(sample, session.sps, session.pps, output.b_keyframe != 0, width, height);
    if (!payload) forceNextKeyframe_ = true;
    return payload;
}

}  // namespace tessam
