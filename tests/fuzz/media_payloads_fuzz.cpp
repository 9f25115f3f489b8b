/*
 * Sends one fuzz input to one of six checks, chosen by its first byte modulo 6. Two of them run
 * payloads through the live video decoder, one cutting them from the input and one damaging a real
 * encoded stream. The others read H.264 parameter sets, PCM audio and quality options, or encode
 * PCM and require that the result can be decoded. A broken promise aborts the process.
 */
#include <cmath>
#include <cstdlib>
#include <vector>

#include "media/h264_live_encoder.h"
#include "media/h264_sequence_parameter_set.h"
#include "media/h264_video_packet.h"
#include "media/live_video_decoder.h"
#include "media/live_video_encoder.h"
#include "media/pcm_normalizer.h"
#include "media/video_quality_options.h"

// Every reader of media bytes that come from a peer. The first byte picks the
// reader; a refusal must be WireError::invalidPacket or none, never a crash,
// and whatever is accepted must keep the readers' promises.
namespace {

using namespace tessam;

void check(bool condition) {
    if (!condition) std::abort();
}

// The caller owns the decoder and passes it on from payload to payload, so P-frames find the state
// that earlier ones left. No image is a valid answer; an exception of another type is not caught
// and ends the run.
void decodeOne(LiveVideoDecoder& decoder, ByteView payload) {
    try {
        const auto image = decoder.decode(payload);
        if (!image) return;
        check(image->isValid());
        check(image->width <= H264VideoPacket::maximumWidth && image->height <= H264VideoPacket::maximumHeight);
        if (H264VideoPacket::isH264(payload)) {
            const auto packet = H264VideoPacket::parse(payload);
            // The decoded picture must have the size its packet header states.
            check(image->width == packet.width && image->height == packet.height);
        }
    } catch (const WireError& error) {
        check(error == WireError::invalidPacket);
    }
}

// Payloads cut from the input: a 3-byte length, then that many bytes.
void decodeSequence(ByteView input) {
    LiveVideoDecoder decoder;
    for (int count = 0; count < 4 && !input.empty(); ++count) {
        std::size_t length = input.size();
        if (input.size() >= 3) {
            // The length is capped at what is left: 00 00 05 followed by two bytes gives a payload
            // of 2. With fewer than three bytes remaining there is no length, and they form the
            // last payload.
            length = std::min<std::size_t>((std::size_t(input[0]) << 16) | (std::size_t(input[1]) << 8) | input[2],
                                           input.size() - 3);
            input = input.subspan(3);
        }
        decodeOne(decoder, input.first(length));
        input = input.subspan(length);
    }
}

// A real stream to damage: keyframe, two P-frames, a keyframe, and a JPEG.
const std::vector<Bytes>& realPayloads() {
    static const std::vector<Bytes> payloads = [] {
        std::vector<Bytes> out;
        H264LiveEncoder encoder;
        VideoFrame frame = VideoFrame::allocate(64, 48);
        for (int i = 0; i < 4; ++i) {
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                    std::uint8_t* p = frame.row(y) + 4 * x;
                    p[0] = std::uint8_t(x * 4 + i * 9);
                    p[1] = std::uint8_t(y * 5);
                    p[2] = std::uint8_t((x ^ y) * 3 + i);
                }
            // The fourth frame is made a keyframe on request, so damage to the earlier frames can
            // be followed by a fresh start.
            if (i == 3) encoder.requestKeyframe();
            if (auto payload = encoder.encode(frame, i / 25.0, CaptureQuality::sharp, 1.0)) out.push_back(*payload);
        }
        LiveVideoEncoder jpeg;
        if (auto file = jpeg.encode(frame, CaptureQuality::fluid, 1.0)) out.push_back(*file);
        return out;
    }();
    return payloads;
}

// Damages real payloads at places the input names: each 3 bytes pick a
// payload, an offset and a value to mix in; then the stream is decoded.
void decodeDamaged(ByteView input) {
    std::vector<Bytes> stream = realPayloads();
    // All five encodes must have succeeded, or the damage would quietly run on a shorter stream.
    check(stream.size() == 5);
    // Values 0 to 4 name the payload to shorten, and 5 to 7 match none. The cut below takes a
    // remainder of the payload's size, so at least one byte stays.
    std::size_t cut = input.empty() ? 0 : input[0] % 8;
    for (std::size_t i = 1; i + 3 <= input.size(); i += 3) {
        Bytes& target = stream[input[i] % stream.size()];
        // The bytes 2, 10 and 255 pick payload 2, offset (10 * 131 + 2) = 1312 modulo its size,
        // and flip all bits there.
        const std::size_t at = (std::size_t(input[i + 1]) * 131 + input[i]) % target.size();
        target[at] ^= input[i + 2];
    }
    // Optionally shorten one payload.
    if (cut < stream.size() && input.size() > 1) stream[cut].resize(stream[cut].size() - input[1] % stream[cut].size());
    LiveVideoDecoder decoder;
    for (const Bytes& payload : stream) decodeOne(decoder, payload);
}

void readSps(ByteView input) {
    if (const auto sps = H264SequenceParameterSet::read(input)) check(sps->width >= 1 && sps->height >= 1);
}

void decodePcm(ByteView input) {
    const auto buffer = PCMNormalizer::decode(input);
    if (!buffer) return;
    // A frame is 8 bytes, 4 for each of two channels, so 24 bytes must give 3 frames and 25 must
    // be refused.
    check(input.size() % 8 == 0 && buffer->frames == input.size() / 8);
    // A NaN fails this comparison as well, so it cannot pass as a sample.
    for (std::size_t i = 0; i < buffer->frames; ++i)
        for (int c = 0; c < 2; ++c) check(std::fabs(buffer->sample(c, i)) <= 1.0f);
}

// Whatever a sender encodes, its peer must accept.
void encodePcm(ByteView input) {
    if (input.size() < 2) return;
    const int rates[] = {48'000, 44'100, 32'000, 16'000, 96'000, 8'000, 22'050, 48'000};
    AudioFormat format;
    // For the first two bytes 0x85 and 5 this gives sample type 133 % 3 = 1, rate index 33 % 8 = 1
    // or 44,100, 1 + 5 % 4 = 2 channels, and interleaved samples from the high bit.
    format.sampleType = SampleType(input[0] % 3);
    format.sampleRate = rates[(input[0] >> 2) % 8];
    format.channels = 1 + (input[1] % 4);
    format.interleaved = (input[0] & 0x80) != 0;
    // One normalizer takes all the parts, so anything it carries from call to call is exercised
    // too.
    PCMNormalizer normalizer;
    ByteView samples = input.subspan(2);
    for (int part = 0; part < 3 && !samples.empty(); ++part) {
        // The part's first byte sets its length but stays in the audio. With 4-byte frames and a
        // first byte of 3, 13 bytes are taken, 12 are encoded and the odd one is dropped. Taking
        // at least one byte keeps the loop moving.
        const std::size_t take = std::min(samples.size(), std::size_t(1) + samples[0] * format.bytesPerFrame());
        const std::size_t whole = take / format.bytesPerFrame() * format.bytesPerFrame();
        if (const auto payload = normalizer.encode(samples.first(whole), format))
            check(PCMNormalizer::decode(*payload).has_value());
        samples = samples.subspan(take);
    }
}

void decodeQuality(ByteView input) {
    if (const auto options = VideoQualityOptions::decode(input)) {
        check(options->isValid());
        // Encoding accepted options and decoding them again must give equal options.
        check(VideoQualityOptions::decode(options->encoded()) == options);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView input(data + 1, size - 1);
    switch (data[0] % 6) {
        case 0: decodeSequence(input); break;
        case 1: decodeDamaged(input); break;
        case 2: readSps(input); break;
        case 3: decodePcm(input); break;
        case 4: encodePcm(input); break;
        case 5: decodeQuality(input); break;
    }
    return 0;
}
