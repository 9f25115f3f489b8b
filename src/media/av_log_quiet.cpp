/*
 * Sets FFmpeg's log level to quiet once, even with concurrent callers.
 */
#include "media/av_log_quiet.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace tessam {

void silenceAvLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace tessam
