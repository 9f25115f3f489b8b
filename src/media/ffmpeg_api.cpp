/*
 * Opens FFmpeg's four libraries one by one, stopping at the first that fails, and looks up each
 * function in the table by name. A table with a gap is dropped, so callers need no null checks on
 * single functions.
 */
#include "media/ffmpeg_api.h"


namespace tessam {

std::shared_ptr<const FFmpegApi> FFmpegApi::load() {
    return SharedLibrary::whileHeld<FFmpegApi>([]() -> std::shared_ptr<const FFmpegApi> {
        std::shared_ptr<const FFmpegApi> api(new FFmpegApi());
        return api->complete_ ? api : nullptr;
    });
}

FFmpegApi::FFmpegApi() {
    // Each one after those it needs.
    void* const avutil = libraries_.open("avutil", LIBAVUTIL_VERSION_MAJOR);
    void* const swresample = avutil ? libraries_.open("swresample", LIBSWRESAMPLE_VERSION_MAJOR) : nullptr;
    void* const swscale = swresample ? libraries_.open("swscale", LIBSWSCALE_VERSION_MAJOR) : nullptr;
    void* const avcodec = swscale ? libraries_.open("avcodec", LIBAVCODEC_VERSION_MAJOR) : nullptr;
    if (!avcodec) return;
    bool found = true;
// The lookup stands left of &&, so it still runs after an earlier miss.
#define TESSAM_FFMPEG_FIND(library, name) found = SharedLibrary::find(library, #name, name) && found;
    TESSAM_FFMPEG_FUNCTIONS(TESSAM_FFMPEG_FIND)
#undef TESSAM_FFMPEG_FIND
    if (found) av_log_set_level(AV_LOG_QUIET);
    complete_ = found;
}

}  // namespace tessam
