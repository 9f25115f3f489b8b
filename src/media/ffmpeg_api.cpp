#include "media/ffmpeg_api.h"

#include "base/shared_library.h"

namespace tessam {

const FFmpegApi* FFmpegApi::load() {
    static const FFmpegApi api;
    return api.complete_ ? &api : nullptr;
}

FFmpegApi::FFmpegApi() {
    // Each one after those it needs.
    void* const avutil = SharedLibrary::open("avutil", LIBAVUTIL_VERSION_MAJOR);
    void* const swresample = avutil ? SharedLibrary::open("swresample", LIBSWRESAMPLE_VERSION_MAJOR) : nullptr;
    void* const swscale = swresample ? SharedLibrary::open("swscale", LIBSWSCALE_VERSION_MAJOR) : nullptr;
    void* const avcodec = swscale ? SharedLibrary::open("avcodec", LIBAVCODEC_VERSION_MAJOR) : nullptr;
    if (!avcodec) return;
    bool found = true;
#define TESSAM_FFMPEG_FIND(library, name) found = SharedLibrary::find(library, #name, name) && found;
    TESSAM_FFMPEG_FUNCTIONS(TESSAM_FFMPEG_FIND)
#undef TESSAM_FFMPEG_FIND
    if (found) av_log_set_level(AV_LOG_QUIET);
    complete_ = found;
}

}  // namespace tessam
