#pragma once

#include <functional>
#include <string>

#include "base/serial_queue.h"
#include "media/devices/audio_buffer.h"

namespace tessam {

// A running recording delivered as AudioBuffers of 1 to 8,192 frames (about
// 10 ms each), stamped with the host time of their first frame. Buffers of
// one capturer follow each other in time.
class AudioCapturer {
public:
    using BufferHandler = std::function<void(const AudioBuffer&)>;
    using ErrorHandler = std::function<void(const std::string&)>;

    virtual ~AudioCapturer() = default;

    // Starts recording; buffers and errors arrive on `queue`. Blocks while it
    // connects; throws PlatformError and then leaves nothing running.
    // `onError` gets a Spanish text when the recording ends by itself (sound
    // server gone, device unplugged); no buffer follows it.
    // A capturer starts once.
    virtual void start(SerialQueue queue, BufferHandler onBuffer, ErrorHandler onError) = 0;

    // Stops recording. Once it returns no callback starts any more. Safe
    // without a start and more than once.
    virtual void stop() = 0;
};

}  // namespace tessam
