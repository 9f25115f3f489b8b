#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"

struct SwrContext;

namespace tessam {

class FFmpegApi;

enum class SampleType : std::uint8_t { float32, int16, int32 };

// The shape of PCM samples. Multi-byte samples are in the machine's byte order.
struct AudioFormat {
    SampleType sampleType = SampleType::float32;
    double sampleRate = 48'000;
    int channels = 2;
    // Interleaved: frame by frame. Planar: all of channel 0, then channel 1, …
    bool interleaved = false;

    std::size_t bytesPerSample() const { return sampleType == SampleType::int16 ? 2 : 4; }
    std::size_t bytesPerFrame() const { return bytesPerSample() * std::size_t(channels > 0 ? channels : 0); }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// A block of PCM audio in any format, as a capture delivers it or as the
// playout side schedules it.
struct PCMBuffer {
    AudioFormat format;
    std::size_t frames = 0;
    Bytes data;  // frames × bytesPerFrame bytes

    // Sample `frame` of `channel` on the nominal −1…1 scale (float buffers are read as they are).
    float sample(int channel, std::size_t frame) const;
};

// The canonical audio payload of program and voice packets: 48 kHz, stereo,
// 32-bit float little-endian, interleaved, 1 to 8,192 frames. Encoding keeps a
// resampler whose state carries over between buffers of the same format; one
// thread at a time. Decoding keeps no state.
class PCMNormalizer {
public:
    static constexpr std::size_t frameBytes = 8;
    static constexpr std::size_t maximumFrames = 8'192;
    static constexpr std::size_t maximumPayload = maximumFrames * frameBytes;
    static constexpr std::size_t maximumInputFrames = 16'384;
    // Beyond this a received sample is a broken stream, not a loud one.
    static constexpr float maximumMagnitude = 8.0f;

    // What the playout side schedules: float, 48 kHz, stereo, planar.
    static constexpr AudioFormat format{SampleType::float32, 48'000, 2, false};

    PCMNormalizer();
    ~PCMNormalizer();
    PCMNormalizer(const PCMNormalizer&) = delete;
    PCMNormalizer& operator=(const PCMNormalizer&) = delete;

    // The payload, or none for 0 or more than 16,384 input frames, a format
    // that cannot be converted, or more than 8,192 output frames. Samples that
    // are not finite become 0 and all are clamped to −1…1, so a peer never
    // receives a payload it would refuse.
    std::optional<Bytes> encode(const PCMBuffer& buffer);
    // Captured bytes in `format`; their length must be whole frames.
    std::optional<Bytes> encode(ByteView samples, const AudioFormat& format);

    // The payload as a buffer in `format`, samples clamped to −1…1; none for a
    // length that is not 8 to 65,536 bytes in whole frames, or for any sample
    // that is not finite or beyond ±8.
    static std::optional<PCMBuffer> decode(ByteView payload);

    // Float 48 kHz stereo, planar or interleaved: used as it is.
    static bool isCanonical(const AudioFormat& format);

private:
    std::optional<Bytes> encodeFrames(ByteView samples, std::size_t frames, const AudioFormat& format);
    bool makeConverter(const AudioFormat& format);

    std::shared_ptr<const FFmpegApi> av_;
    SwrContext* converter_ = nullptr;
    std::optional<AudioFormat> inputFormat_;
};

}  // namespace tessam
