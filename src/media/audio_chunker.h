#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "media/devices/audio_buffer.h"

namespace tessam {

// Joins sound buffers that follow each other in time into blocks of at
// least `minimumFrames` (and at most `maximumFrames`), so that a capture that
// hands over a couple of milliseconds at a time does not become a stream of
// hundreds of tiny packets a second, more than a peer accepts. A buffer that
// does not continue the pending block (a gap in the sound) sends the pending
// block on first, short as it may be.
class AudioChunker {
public:
    explicit AudioChunker(std::size_t minimumFrames = 480, std::size_t maximumFrames = AudioBuffer::maxFrames);

    // The blocks complete with this buffer, in time order. `buffer` holds
    // whole stereo frames.
    std::vector<AudioBuffer> add(const AudioBuffer& buffer);
    // The pending block, however short.
    std::optional<AudioBuffer> flush();

    std::size_t pendingFrames() const { return pending_.frames(); }

private:
    std::size_t minimumFrames_;
    std::size_t maximumFrames_;
    AudioBuffer pending_;
};

}  // namespace tessam
