/*
 * Builds small media payloads in memory and reads recorded files back as plain numbers, so that
 * tests can compare samples and pixels. For input it makes flat JPEGs and constant stereo PCM,
 * which can also be run through the normalizer's decoder to get a ready buffer. For output, one
 * reader picks WAV fields and samples out of the raw bytes and another decodes a movie into luma
 * planes. Both return values that own their data, so the file may be deleted afterwards.
 */
#pragma once

// Media for the recorder's tests, and readers of what it wrote.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "base/bytes.h"
#include "media/pcm_normalizer.h"

namespace tessam::test {

// A JPEG video payload of one flat colour.
inline Bytes flatJpeg(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = red;
        pixels[i + 1] = green;
        pixels[i + 2] = blue;
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The pitch of 0 tells TurboJPEG that the rows are tightly packed, as they are in `pixels`.
    // Because `out` starts null, the library allocates the output itself, so it has to be copied
    // into `payload` before tjFree releases it.
    tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    Bytes payload(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return payload;
}

// A programme or voice payload: `frames` stereo frames of constant value.
inline Bytes pcm(std::size_t frames, float left, float right) {
    // A frame is two 4-byte floats, left then right, in the machine's own byte order. Four frames
    // therefore make 32 bytes, and zero frames give an empty payload.
    Bytes payload(frames * 8);
    for (std::size_t i = 0; i < frames; ++i) {
        std::memcpy(&payload[8 * i], &left, 4);
        std::memcpy(&payload[8 * i + 4], &right, 4);
    }
    return payload;
}

// Goes through the normalizer's own decoder, so a track under test receives samples in the form
// that decoder produces.
inline PCMBuffer buffer(std::size_t frames, float left, float right) {
    return *PCMNormalizer::decode(pcm(frames, left, right));
}

// A file that cannot be opened reads as empty, which WavFile::read then turns into a part with no
// channels and no frames.
inline Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian, as RIFF stores its sizes: the bytes 24 00 00 00 (hex) give 36. The caller must
// make sure that four bytes exist from `at` on.
inline std::uint32_t u32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// One WAV part as written: its header's sizes and the samples after it.
struct WavFile {
    std::uint32_t riffSize = 0;
    std::uint32_t dataSize = 0;
    int channels = 0;
    std::vector<std::int32_t> samples;  // interleaved

    // The zero check keeps a default WavFile, returned for a file shorter than a header, from
    // dividing by zero.
    std::size_t frames() const { return channels ? samples.size() / std::size_t(channels) : 0; }
    std::int32_t at(std::size_t frame, int channel = 0) const { return samples[frame * std::size_t(channels) + std::size_t(channel)]; }

    static WavFile read(const std::filesystem::path& path) {
        const Bytes b = fileBytes(path);
        WavFile wav;
        if (b.size() < 44) return wav;
        wav.riffSize = u32(b, 4);
        wav.dataSize = u32(b, 40);
        wav.channels = b[22] | b[23] << 8;
        // Samples are read up to the end of the file, not up to `dataSize`, so a test can check
        // the header against what was really written. One or two stray bytes at the end are
        // dropped.
        for (std::size_t i = 44; i + 3 <= b.size(); i += 3) {
            std::int32_t v = std::int32_t(b[i]) | std::int32_t(b[i + 1]) << 8 | std::int32_t(b[i + 2]) << 16;
            // Extends the sign of a 24-bit value: 0xC00000 is 12,582,912, and taking away
            // 16,777,216 leaves -4,194,304.
            if (v & 0x800000) v -= 0x1000000;
            wav.samples.push_back(v);
        }
        return wav;
    }
};

// The luma planes of every picture of a movie, decoded with libavcodec.
struct DecodedMovie {
    // Holds the size of the last decoded picture, which `mean` uses as the row length for
    // whichever picture it is asked about.
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> luma;

    // Mean luma of a rectangle of picture `index`.
    double mean(std::size_t index, int x, int y, int w, int h) const {
        // The rectangle must lie inside the picture and must not be empty, since neither the index
        // nor the divisor is checked.
        double sum = 0;
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) sum += luma[index][std::size_t(row) * std::size_t(width) + std::size_t(col)];
        return sum / (double(w) * h);
    }
    double mean(std::size_t index) const { return mean(index, 0, 0, width, height); }

    static std::optional<DecodedMovie> read(const std::string& path) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
        DecodedMovie movie;
        bool ok = avformat_find_stream_info(format, nullptr) >= 0;
        const int index = ok ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
        AVCodecContext* codec = nullptr;
        if (index >= 0) {
            const AVCodecParameters* parameters = format->streams[index]->codecpar;
            const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
            codec = avcodec_alloc_context3(decoder);
            ok = avcodec_parameters_to_context(codec, parameters) >= 0 && avcodec_open2(codec, decoder, nullptr) >= 0;
        }
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto take = [&] {
            // One packet may yield no picture or several, so this drains the decoder until it
            // reports that it needs more input or has ended.
            while (avcodec_receive_frame(codec, frame) >= 0) {
                movie.width = frame->width;
                movie.height = frame->height;
                std::vector<std::uint8_t> plane(std::size_t(frame->width) * std::size_t(frame->height));
                // Decoder rows may be padded, so `linesize` can differ from the width. Copying row
                // by row gives a packed plane that can be indexed as row * width + column.
                for (int y = 0; y < frame->height; ++y)
                    std::memcpy(&plane[std::size_t(y) * std::size_t(frame->width)],
                                frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0], std::size_t(frame->width));
                movie.luma.push_back(std::move(plane));
                av_frame_unref(frame);
            }
        };
        while (ok && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0) take();
            av_packet_unref(packet);
        }
        if (ok) {
            // The null packet starts the flush. Without it, pictures the decoder still holds back
            // for reordering would be missing from the end of `luma`.
            avcodec_send_packet(codec, nullptr);
            take();
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (!ok || index < 0) return std::nullopt;
        return movie;
    }
};

}  // namespace tessam::test
