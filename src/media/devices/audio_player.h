#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/serial_queue.h"

namespace tessam {

// Plays 48 kHz stereo float buffers (interleaved) at planned host times, on
// two independent nodes mixed into one output.
class AudioPlayer {
public:
    enum class Node { program, voice };
    using ErrorHandler = std::function<void(const std::string&)>;

    virtual ~AudioPlayer() = default;

    // Opens the output; blocks while it connects. Throws PlatformError.
    // `onError` gets a Spanish text on `queue` when the output ends by itself.
    virtual void start(SerialQueue queue, ErrorHandler onError) = 0;

    // Closes the output; what was scheduled is dropped. No callback after it.
    virtual void stop() = 0;

    // Plays `samples` (left, right, left, …) starting at `hostTime`, seconds of
    // recordingHostTime(). Buffers of one node never overlap: a buffer that
    // would start before the node's previous one ends starts right after it,
    // and one whose time has already passed starts as soon as possible, whole.
    // Ignored before start and after stop.
    virtual void schedule(Node node, double hostTime, std::vector<float> samples) = 0;

    // Drops what the node has scheduled and has not yet handed to the sound
    // server (sound already handed over plays out: a few tens of ms).
    virtual void flush(Node node) = 0;

    // Gain of the node, 0 to 1 (clamped), for sound not yet handed over.
    virtual void setVolume(Node node, float volume) = 0;
};

}  // namespace tessam
