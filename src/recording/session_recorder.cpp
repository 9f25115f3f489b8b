/*
 * Gives each recording lane its fixed text name, and an empty view for a value outside the enum.
 */
#include "recording/session_recorder.h"

namespace tessam {

std::string_view rawValue(SessionRecorder::Lane lane) {
    switch (lane) {
        case SessionRecorder::Lane::screen: return "screen";
        case SessionRecorder::Lane::localVoice: return "localVoice";
        case SessionRecorder::Lane::remoteVoice: return "remoteVoice";
    }
    return "";
}

}  // namespace tessam
