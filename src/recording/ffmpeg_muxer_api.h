#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

// Every function of FFmpeg's container library that the movie writer calls.
#define TESSAM_FFMPEG_MUXER_FUNCTIONS(X) \
    X(av_interleaved_write_frame)        \
    X(av_write_trailer)                  \
    X(avformat_alloc_output_context2)    \
    X(avformat_free_context)             \
    X(avformat_new_stream)               \
    X(avformat_write_header)             \
    X(avio_closep)                       \
    X(avio_open)

namespace tessam {

// FFmpeg's container library, opened with the first recording: it brings the
// network protocols and their TLS libraries with it, which nothing else needs.
// Loads the codec libraries first (FFmpegApi), whose logging setting it shares.
class FFmpegMuxerApi {
public:
    // The process's one table; nullptr when a library or a function is missing.
    static const FFmpegMuxerApi* load();

#define TESSAM_FFMPEG_MUXER_MEMBER(name) decltype(&::name) name = nullptr;
    TESSAM_FFMPEG_MUXER_FUNCTIONS(TESSAM_FFMPEG_MUXER_MEMBER)
#undef TESSAM_FFMPEG_MUXER_MEMBER

private:
    FFmpegMuxerApi();
    bool complete_ = false;
};

}  // namespace tessam
