/*
 * Collects incoming sound in one pending block until it reaches the minimum, then cuts it into
 * blocks of at most the maximum size. Each block's stamp follows from the first pending frame. The
 * caller must flush at the end to get a short remainder.
 */
#include "media/audio_chunker.h"

#include <algorithm>
#include <cmath>

namespace tessam {

namespace {

// Buffers of one recording continue each other's stamps to the frame; this
// leaves room for rounding.
constexpr double continuity = 0.001;

}  // namespace

// Raises the minimum to 1 and the maximum to at least the minimum, so the loop in add always
// advances.
AudioChunker::AudioChunker(std::size_t minimumFrames, std::size_t maximumFrames)
    : minimumFrames_(std::max<std::size_t>(1, minimumFrames)),
      maximumFrames_(std::max(maximumFrames, std::max<std::size_t>(1, minimumFrames))) {}

std::vector<AudioBuffer> AudioChunker::add(const AudioBuffer& buffer) {
    std::vector<AudioBuffer> ready;
    if (!pending_.samples.empty()) {
        const double end = pending_.hostTime + pending_.duration();
        // Written as a negated comparison so that a NaN stamp also counts as a gap.
        if (!(std::fabs(buffer.hostTime - end) <= continuity)) ready.push_back(*flush());
    }
    if (pending_.samples.empty()) pending_.hostTime = buffer.hostTime;
    pending_.samples.insert(pending_.samples.end(), buffer.samples.begin(), buffer.samples.end());
    if (pending_.frames() < minimumFrames_) return ready;

    // Whole blocks of the largest size, then the rest as one block.
    std::size_t done = 0;
    const std::size_t frames = pending_.frames();
    // With a maximum of 8,192, 20,000 pending frames become 8,192, 8,192 and 3,616; the second is
    // stamped 8,192 / 48,000 s, about 0.171 s, later.
    while (done < frames) {
        const std::size_t count = std::min(maximumFrames_, frames - done);
        AudioBuffer block;
        block.hostTime = pending_.hostTime + double(done) / AudioBuffer::sampleRate;
        block.samples.assign(pending_.samples.begin() + std::ptrdiff_t(done * AudioBuffer::channels),
                             pending_.samples.begin() + std::ptrdiff_t((done + count) * AudioBuffer::channels));
        ready.push_back(std::move(block));
        done += count;
    }
    pending_ = AudioBuffer{};
    return ready;
}

std::optional<AudioBuffer> AudioChunker::flush() {
    if (pending_.samples.empty()) return std::nullopt;
    AudioBuffer block = std::move(pending_);
    pending_ = AudioBuffer{};
    return block;
}

}  // namespace tessam
