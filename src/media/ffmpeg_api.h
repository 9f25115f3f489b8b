#pragma once

#include <memory>

#include "base/shared_library.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Every function of FFmpeg's codec libraries that the media pipeline and the
// recorder call, by library.
#define TESSAM_FFMPEG_FUNCTIONS(X)              \
    X(avutil, av_channel_layout_default)        \
    X(avutil, av_channel_layout_uninit)         \
    X(avutil, av_dict_free)                     \
    X(avutil, av_dict_set)                      \
    X(avutil, av_frame_alloc)                   \
    X(avutil, av_frame_free)                    \
    X(avutil, av_frame_get_buffer)              \
    X(avutil, av_frame_make_writable)           \
    X(avutil, av_frame_unref)                   \
    X(avutil, av_log_set_level)                 \
    X(avutil, av_mallocz)                       \
    X(swresample, swr_alloc_set_opts2)          \
    X(swresample, swr_convert)                  \
    X(swresample, swr_free)                     \
    X(swresample, swr_init)                     \
    X(swresample, swr_set_matrix)               \
    X(swscale, sws_freeContext)                 \
    X(swscale, sws_getCachedContext)            \
    X(swscale, sws_getCoefficients)             \
    X(swscale, sws_getContext)                  \
    X(swscale, sws_scale)                       \
    X(swscale, sws_setColorspaceDetails)        \
    X(avcodec, av_new_packet)                   \
    X(avcodec, av_packet_alloc)                 \
    X(avcodec, av_packet_free)                  \
    X(avcodec, av_packet_rescale_ts)            \
    X(avcodec, av_packet_unref)                 \
    X(avcodec, avcodec_alloc_context3)          \
    X(avcodec, avcodec_find_decoder)            \
    X(avcodec, avcodec_find_encoder_by_name)    \
    X(avcodec, avcodec_flush_buffers)           \
    X(avcodec, avcodec_free_context)            \
    X(avcodec, avcodec_open2)                   \
    X(avcodec, avcodec_parameters_from_context) \
    X(avcodec, avcodec_receive_frame)           \
    X(avcodec, avcodec_receive_packet)          \
    X(avcodec, avcodec_send_frame)              \
    X(avcodec, avcodec_send_packet)
namespace tessam {

// FFmpeg's codec libraries, opened on first use instead of at start: with
// them come some fifty more (other codecs, GPU drivers) that a window without
// a session never needs, and they are closed again when the last decoder,
// encoder or converter lets go of the table. Opening them also turns FFmpeg's
// process-wide logging off, which would print details of received streams.
class FFmpegApi {
public:
    // The process's one table, loaded by the first caller on any thread and
    // kept while anyone holds it; nullptr when a library or a function is missing.
    static std::shared_ptr<const FFmpegApi> load();

#define TESSAM_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
    TESSAM_FFMPEG_FUNCTIONS(TESSAM_FFMPEG_MEMBER)
#undef TESSAM_FFMPEG_MEMBER

private:
    FFmpegApi();
    SharedLibrary::Opened libraries_;
    bool complete_ = false;
};

}  // namespace tessam
