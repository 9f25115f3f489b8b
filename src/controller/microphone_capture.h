#pragma once

#include <functional>
#include <optional>
#include <string>

#include "wire/packet.h"

namespace tessam {

// What the controller needs of the microphone. The operations that wait for
// the sound server run off the main thread and report on it.
class MicrophoneCapture {
public:
    virtual ~MicrophoneCapture() = default;

    // Set before start. `onPacket` runs on the microphone's own thread,
    // `onError` (the microphone stopped by itself) on any thread.
    std::function<void(const Packet& packet)> onPacket;
    std::function<void(const std::string& text)> onError;

    // Whether this program may record the microphone; `done` runs on the main thread.
    virtual void authorize(std::function<void(bool granted)> done) = 0;
    // None on success, or the failure's description; `done` runs on the main thread.
    virtual void start(std::function<void(std::optional<std::string> error)> done) = 0;
    // No packet is handed on once it is called.
    virtual void stop() = 0;
};

}  // namespace tessam
