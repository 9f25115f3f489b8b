/*
 * Converts PCM between capture formats, the wire payload and the planar buffers used for playout.
 * Encoding checks the size, then either reorders canonical samples directly or sends them through
 * a libswresample converter kept for the last format that needed one. Both ways end in the same
 * clamping and little-endian writing. Decoding is static and touches none of that state.
 */
#include "media/pcm_normalizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "media/ffmpeg_api.h"

namespace tessam {
namespace {

constexpr int canonicalRate = 48'000;
constexpr int canonicalChannels = 2;

// Copies instead of casting, because a byte pointer need not be aligned for a float.
float readFloat(const std::uint8_t* p) {
    float value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Shifts fix the byte order whatever the machine's own order is.
void putLittleEndian(std::uint8_t* out, float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    out[0] = std::uint8_t(bits);
    out[1] = std::uint8_t(bits >> 8);
    out[2] = std::uint8_t(bits >> 16);
    out[3] = std::uint8_t(bits >> 24);
}

float readLittleEndian(const std::uint8_t* p) {
    const std::uint32_t bits =
        std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
    return std::bit_cast<float>(bits);
}

// What a sender may put on the wire: finite and within the nominal range.
float sanitized(float sample) {
    // Tested before clamping, which would let NaN through; infinities become silence rather than
    // full level.
    if (!std::isfinite(sample)) return 0.0f;
    return std::clamp(sample, -1.0f, 1.0f);
}

AVSampleFormat avFormat(const AudioFormat& format) {
    switch (format.sampleType) {
        case SampleType::float32: return format.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
        case SampleType::int16: return format.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
        case SampleType::int32: return format.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
    }
    return AV_SAMPLE_FMT_NONE;
}

}  // namespace

float PCMBuffer::sample(int channel, std::size_t frame) const {
    const std::size_t size = format.bytesPerSample();
    // Sample 1 of frame 3 in stereo is at index 7 when interleaved, and at 483 when planar with
    // 480 frames. Nothing is range-checked here, so the caller must keep channel and frame within
    // the buffer.
    const std::size_t index = format.interleaved ? frame * std::size_t(format.channels) + std::size_t(channel)
                                                 : std::size_t(channel) * frames + frame;
    const std::uint8_t* p = data.data() + index * size;
    switch (format.sampleType) {
        case SampleType::float32: return readFloat(p);
        case SampleType::int16: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return float(v) / 32768.0f;
        }
        case SampleType::int32: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return float(double(v) / 2147483648.0);
        }
    }
    return 0.0f;
}

PCMNormalizer::PCMNormalizer() = default;

PCMNormalizer::~PCMNormalizer() {
    // A converter exists only once av_ is loaded, and av_ is still held while this body runs.
    if (converter_) av_->swr_free(&converter_);
}

bool PCMNormalizer::isCanonical(const AudioFormat& format) {
    return format.sampleType == SampleType::float32 && format.sampleRate == canonicalRate &&
           format.channels == canonicalChannels;
}

std::optional<Bytes> PCMNormalizer::encode(const PCMBuffer& buffer) {
    if (buffer.format.channels < 1 || buffer.data.size() != buffer.frames * buffer.format.bytesPerFrame())
        return std::nullopt;
    return encodeFrames(buffer.data, buffer.frames, buffer.format);
}

std::optional<Bytes> PCMNormalizer::encode(ByteView samples, const AudioFormat& format) {
    // The channel test comes first: without channels a frame has 0 bytes and the remainder would
    // divide by zero.
    if (format.channels < 1 || samples.size() % format.bytesPerFrame() != 0) return std::nullopt;
    return encodeFrames(samples, samples.size() / format.bytesPerFrame(), format);
}

// Replaces the converter, dropping the samples the old one still held. The format is remembered
// before anything can fail, so a format that cannot be converted leaves converter_ null and is not
// tried again for each buffer, only after another format has come between.
bool PCMNormalizer::makeConverter(const AudioFormat& format) {
    if (converter_) av_->swr_free(&converter_);
    inputFormat_ = format;
    // Loaded with the first format that needs converting.
    if (!av_) av_ = FFmpegApi::load();
    if (!av_) return false;
    const double rate = format.sampleRate;
    // The converter takes a whole-number rate, so fractional rates are refused rather than
    // truncated. The lower bound also keeps the later division by the rate sound.
    if (!std::isfinite(rate) || rate < 1 || rate > 1'000'000 || rate != std::floor(rate)) return false;
    if (format.channels < 1 || format.channels > 64) return false;

    AVChannelLayout in{}, out{};
    av_->av_channel_layout_default(&in, format.channels);
    av_->av_channel_layout_default(&out, canonicalChannels);
    SwrContext* converter = nullptr;
    const int made = av_->swr_alloc_set_opts2(&converter, &out, AV_SAMPLE_FMT_FLT, canonicalRate, &in, avFormat(format),
                                              int(rate), 0, nullptr);
    // The converter has its own copies of the layouts, so these are released whether or not it was
    // made.
    av_->av_channel_layout_uninit(&in);
    av_->av_channel_layout_uninit(&out);
    if (made < 0 || !converter) return false;
    if (format.channels == 1) {
        // Mono goes to both sides at full level, not 3 dB down.
        const double matrix[2] = {1.0, 1.0};
        // The matrix has to be set before swr_init. The stride is 1 because each output row has a
        // single input channel.
        if (av_->swr_set_matrix(converter, matrix, 1) < 0) {
            av_->swr_free(&converter);
            return false;
        }
    }
    if (av_->swr_init(converter) < 0) {
        av_->swr_free(&converter);
        return false;
    }
    // Stored only when fully initialised, so a non-null converter_ is ready for use.
    converter_ = converter;
    return true;
}

std::optional<Bytes> PCMNormalizer::encodeFrames(ByteView samples, std::size_t frames, const AudioFormat& format) {
    if (frames < 1 || frames > maximumInputFrames) return std::nullopt;

    Bytes payload;
    // Canonical input leaves the converter and its remembered format untouched.
    if (isCanonical(format)) {
        if (frames > maximumFrames) return std::nullopt;
        payload.resize(frames * frameBytes);
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < 2; ++c) {
                const std::size_t index = format.interleaved ? 2 * i + c : c * frames + i;
                // With 480 planar frames, the right sample of frame 3 is read from index 483 and
                // written at byte 28.
                putLittleEndian(&payload[8 * i + 4 * c], sanitized(readFloat(samples.data() + 4 * index)));
            }
        return payload;
    }

    if (!inputFormat_ || *inputFormat_ != format) makeConverter(format);
    if (!converter_) return std::nullopt;

    // 441 frames at 44.1 kHz become 480, plus 32 spare for samples held over from earlier calls:
    // room for 512.
    const double capacity = std::ceil(double(frames) * canonicalRate / format.sampleRate) + 32;
    if (!std::isfinite(capacity) || capacity > double(std::numeric_limits<std::uint32_t>::max()) ||
        capacity > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    std::vector<float> converted(std::size_t(capacity) * canonicalChannels);
    std::uint8_t* output[1] = {reinterpret_cast<std::uint8_t*>(converted.data())};

    // The converter expects one pointer per plane: a single one for interleaved input, otherwise
    // one per channel, each plane starting right after the previous one.
    std::vector<const std::uint8_t*> input(std::size_t(format.channels));
    if (format.interleaved) {
        input.resize(1);
        input[0] = samples.data();
    } else {
        for (int c = 0; c < format.channels; ++c)
            input[std::size_t(c)] = samples.data() + std::size_t(c) * frames * format.bytesPerSample();
    }
    const int produced = av_->swr_convert(converter_, output, int(capacity), input.data(), int(frames));
    // A short buffer may stay wholly inside the resampler and produce 0 frames; that gives no
    // payload now, but its samples come out with later buffers.
    if (produced <= 0 || std::size_t(produced) > maximumFrames) return std::nullopt;

    payload.resize(std::size_t(produced) * frameBytes);
    for (std::size_t i = 0; i < std::size_t(produced) * 2; ++i) putLittleEndian(&payload[4 * i], sanitized(converted[i]));
    return payload;
}

std::optional<PCMBuffer> PCMNormalizer::decode(ByteView payload) {
    if (payload.empty() || payload.size() > maximumPayload || payload.size() % frameBytes != 0) return std::nullopt;
    PCMBuffer buffer;
    buffer.format = format;
    buffer.frames = payload.size() / frameBytes;
    buffer.data.resize(payload.size());
    for (std::size_t i = 0; i < buffer.frames; ++i)
        for (std::size_t c = 0; c < 2; ++c) {
            const float sample = readLittleEndian(&payload[8 * i + 4 * c]);
            // One bad sample refuses the whole payload: 1.5 is merely clamped to 1, while 9 is
            // refused.
            if (!std::isfinite(sample) || std::fabs(sample) > maximumMagnitude) return std::nullopt;
            const float clamped = std::clamp(sample, -1.0f, 1.0f);
            // Undoes the interleaving: with 480 frames, the right sample of frame 3 moves from
            // byte 28 to byte 1,932, in the machine's own byte order.
            std::memcpy(&buffer.data[4 * (c * buffer.frames + i)], &clamped, 4);
        }
    return buffer;
}

}  // namespace tessam
