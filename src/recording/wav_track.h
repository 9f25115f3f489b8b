#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "media/pcm_normalizer.h"

namespace tessam {

// One audio lane of a recording as PCM WAVE files: 24-bit, 48 kHz, one or two
// channels, in parts of an hour so the 32-bit sizes of RIFF never overflow
// ("voz-local.wav", "voz-local-002.wav", …). Buffers carry their place on the
// recording's timeline: gaps become silence, frames already written are
// skipped. The sizes in the open part's header are brought up to date every
// two seconds of audio, so a process that dies mid-recording leaves files
// that players read up to about where it stopped. Errors of the file system
// are thrown as std::system_error. Used on the recorder's queue only.
class WAVTrack {
public:
    static constexpr int sampleRate = 48'000;
    static constexpr std::int64_t hourFrames = 172'800'000;
    static constexpr std::int64_t headerRefreshFrames = 2 * sampleRate;
    static constexpr std::size_t headerSize = 44;

    // `partFrames` is an hour; tests shorten it.
    WAVTrack(std::string root, std::string name, int channels, std::int64_t partFrames = hourFrames);
    // Closes the open part, ignoring errors.
    ~WAVTrack();
    WAVTrack(const WAVTrack&) = delete;
    WAVTrack& operator=(const WAVTrack&) = delete;

    // Creates the file of the current part (0600) with an empty header.
    void openPart();
    // Writes the final header of the open part and closes it; nothing without one.
    void closePart();
    // `buffer` (canonical 48 kHz stereo float) placed at frame `start`.
    void write(const PCMBuffer& buffer, std::int64_t start);
    // Silence up to frame `target`.
    void pad(std::int64_t target);

    std::int64_t position() const { return position_; }
    int channels() const { return channels_; }
    // "name.wav" for part 0, then "name-002.wav", "name-003.wav", …
    std::string partPath(int part) const;

    static std::array<std::uint8_t, headerSize> header(std::uint32_t dataBytes, int channels);
    // Full scale is ±8,388,607; halves round away from zero.
    static std::int32_t sampleValue(float sample);

private:
    void append(const std::uint8_t* bytes, std::int64_t frames);
    void writeHeader();

    std::string root_;
    std::string name_;
    int channels_;
    std::int64_t partFrames_;
    int fd_ = -1;
    std::uint32_t bytes_ = 0;
    int part_ = 0;
    std::int64_t position_ = 0;
    std::int64_t headerPosition_ = 0;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace tessam
