#pragma once

#include "media/devices/audio_capturer.h"

namespace tessam {

enum class MicrophoneAvailability {
    available,      // a microphone to record from
    noMicrophone,   // no input device, or only the echo of an output (a monitor)
    noSoundServer,  // the sound server cannot be reached
    denied,         // the sound server refuses this program access
};

// Records the user's microphone. There is no permission prompt on Linux:
// `availability` is the whole check.
class MicrophoneCapturer : public AudioCapturer {
public:
    // Asks the sound server now; blocks briefly.
    virtual MicrophoneAvailability availability() = 0;
};

}  // namespace tessam
