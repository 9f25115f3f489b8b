#pragma once

namespace tessam {

// What the controller needs of the running microphone.
class MicrophoneCapture {
public:
    virtual ~MicrophoneCapture() = default;
    virtual void stop() = 0;
};

}  // namespace tessam
