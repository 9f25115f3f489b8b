/*
 * Loads FFmpeg's container library at run time and fills a table of function pointers, handed out
 * only when complete.
 */
#include "recording/ffmpeg_muxer_api.h"

#include "base/shared_library.h"
#include "media/ffmpeg_api.h"

namespace tessam {

std::shared_ptr<const FFmpegMuxerApi> FFmpegMuxerApi::load() {
    return SharedLibrary::whileHeld<FFmpegMuxerApi>([]() -> std::shared_ptr<const FFmpegMuxerApi> {
        std::shared_ptr<const FFmpegMuxerApi> api(new FFmpegMuxerApi());
        return api->complete_ ? api : nullptr;
    });
}

// Without the codec libraries the container library is not even opened, and complete_ stays false.
FFmpegMuxerApi::FFmpegMuxerApi() : codecs_(FFmpegApi::load()) {
    void* const avformat = codecs_ ? libraries_.open("avformat", LIBAVFORMAT_VERSION_MAJOR) : nullptr;
    if (!avformat) return;
    bool found = true;
// The lookup stands before && so that a missing name does not skip the rest.
#define TESSAM_FFMPEG_MUXER_FIND(name) found = SharedLibrary::find(avformat, #name, name) && found;
    TESSAM_FFMPEG_MUXER_FUNCTIONS(TESSAM_FFMPEG_MUXER_FIND)
#undef TESSAM_FFMPEG_MUXER_FIND
    complete_ = found;
}

}  // namespace tessam
