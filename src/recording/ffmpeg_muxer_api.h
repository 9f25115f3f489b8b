#pragma once

#include <memory>

#include "base/shared_library.h"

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

class FFmpegApi;

// FFmpeg's container library, opened with the first recording: it brings the
// network protocols and their TLS libraries with it, which nothing else needs.
// Holds the codec libraries (FFmpegApi), whose logging setting it shares, and
// like them is closed when its last user lets go.
class FFmpegMuxerApi {
public:
    // The process's one table while anyone holds it; nullptr when a library or
    // a function is missing.
    static std::shared_ptr<const FFmpegMuxerApi> load();

#define TESSAM_FFMPEG_MUXER_MEMBER(name) decltype(&::name) name = nullptr;
    TESSAM_FFMPEG_MUXER_FUNCTIONS(TESSAM_FFMPEG_MUXER_MEMBER)
#undef TESSAM_FFMPEG_MUXER_MEMBER

private:
    FFmpegMuxerApi();
    std::shared_ptr<const FFmpegApi> codecs_;
    SharedLibrary::Opened libraries_;
    bool complete_ = false;
};

}  // namespace tessam
