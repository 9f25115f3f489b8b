#include "recording/ffmpeg_muxer_api.h"

#include "base/shared_library.h"
#include "media/ffmpeg_api.h"

namespace tessam {

const FFmpegMuxerApi* FFmpegMuxerApi::load() {
    static const FFmpegMuxerApi api;
    return api.complete_ ? &api : nullptr;
}

FFmpegMuxerApi::FFmpegMuxerApi() {
    void* const avformat = FFmpegApi::load() ? SharedLibrary::open("avformat", LIBAVFORMAT_VERSION_MAJOR) : nullptr;
    if (!avformat) return;
    bool found = true;
#define TESSAM_FFMPEG_MUXER_FIND(name) found = SharedLibrary::find(avformat, #name, name) && found;
    TESSAM_FFMPEG_MUXER_FUNCTIONS(TESSAM_FFMPEG_MUXER_FIND)
#undef TESSAM_FFMPEG_MUXER_FIND
    complete_ = found;
}

}  // namespace tessam
