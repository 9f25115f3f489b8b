#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/bytes.h"
#include "media/h264_video_packet.h"
#include "media/video_frame.h"

// H.264 streams made and decoded by the ffmpeg command, as another peer's
// encoder and an independent decoder would.
namespace tessam::ffmpegstreams {

// What a shell command writes to its standard output.
inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// Whether a tool is on PATH; in CI a missing one is a failure, elsewhere a skip.
inline bool available(const std::string& tool) {
    if (!run("command -v " + tool).empty()) return true;
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") ADD_FAILURE() << tool << " is missing";
    return false;
}

// A file in the temporary folder that is removed with this object.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("tessam-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + "-" + name)) {}
    ~TemporaryFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::string quoted() const { return "'" + path_.string() + "'"; }
    void write(ByteView bytes) const {
        std::ofstream file(path_, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Bytes read() const {
        std::ifstream file(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    static int& counter() {
        static int next = 0;
        return next;
    }
    std::filesystem::path path_;
};

// Frames of one size as raw B, G, R, 0 bytes.
inline Bytes rawFrames(const std::vector<VideoFrame>& frames) {
    Bytes raw;
    for (const VideoFrame& frame : frames)
        for (int y = 0; y < frame.height; ++y)
            raw.insert(raw.end(), frame.row(y), frame.row(y) + std::size_t(frame.width) * VideoFrame::bytesPerPixel);
    return raw;
}

// An Annex B stream that libx264 in ffmpeg makes of `frames` at 25 frames a
// second; `options` are ffmpeg output options (B-frames, colour tags, ...).
inline Bytes encode(const std::vector<VideoFrame>& frames, const std::string& options) {
    const TemporaryFile input("frames.raw"), output("stream.h264");
    input.write(rawFrames(frames));
    run("ffmpeg -v error -f rawvideo -pix_fmt bgr0 -s " + std::to_string(frames.at(0).width) + "x" +
        std::to_string(frames.at(0).height) + " -r 25 -i " + input.quoted() + " -c:v libx264 -pix_fmt yuv420p " +
        options + " -f h264 -y " + output.quoted() + " 2>&1");
    return output.read();
}

// Every picture ffmpeg's own decoder gives for an Annex B stream, in display
// order, converted to B, G, R, 0 by libswscale as our decoder does.
inline std::vector<VideoFrame> decode(ByteView stream, int width, int height) {
    const TemporaryFile input("stream.h264"), output("pictures.raw");
    input.write(stream);
    run("ffmpeg -v error -i " + input.quoted() + " -vsync passthrough -sws_flags bilinear -f rawvideo -pix_fmt bgr0 -y " +
        output.quoted() + " 2>&1");
    const Bytes raw = output.read();
    const std::size_t rowBytes = std::size_t(width) * VideoFrame::bytesPerPixel;
    std::vector<VideoFrame> pictures;
    for (std::size_t at = 0; at + rowBytes * std::size_t(height) <= raw.size(); at += rowBytes * std::size_t(height)) {
        VideoFrame picture = VideoFrame::allocate(width, height);
        for (int y = 0; y < height; ++y) {
            std::copy_n(raw.begin() + long(at + rowBytes * std::size_t(y)), rowBytes, picture.row(y));
            for (int x = 0; x < width; ++x) picture.row(y)[4 * x + 3] = 0xFF;
        }
        pictures.push_back(picture);
    }
    return pictures;
}

// The access units of an Annex B stream as our video payloads: the latest
// parameter sets in the header, every other NAL unit 4-byte length-prefixed.
inline std::vector<Bytes> payloads(ByteView stream, int width, int height) {
    // NAL units between start codes.
    std::vector<ByteView> units;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        if (start != 0) {
            std::size_t end = i;
            while (end > start && stream[end - 1] == 0) --end;
            units.push_back(stream.subspan(start, end - start));
        }
        start = i + 3;
        i += 2;
    }
    if (start != 0 && start < stream.size()) units.push_back(stream.subspan(start));

    enum : std::uint8_t { slice = 1, idr = 5, sei = 6, sps = 7, pps = 8, delimiter = 9 };
    std::vector<Bytes> out;
    Bytes lastSps, lastPps, sample;
    bool keyframe = false, hasSlice = false;
    auto finish = [&] {
        if (hasSlice) {
            const auto payload = H264VideoPacket::make(sample, lastSps, lastPps, keyframe, width, height);
            EXPECT_TRUE(payload);
            if (payload) out.push_back(*payload);
        }
        sample.clear();
        keyframe = hasSlice = false;
    };
    for (const ByteView unit : units) {
        if (unit.empty()) continue;
        const std::uint8_t type = unit[0] & 0x1F;
        const bool isSlice = type == slice || type == idr;
        // A new picture begins with its first slice (first_mb_in_slice 0) or a non-VCL unit before it.
        const bool firstSlice = isSlice && unit.size() > 1 && (unit[1] & 0x80) != 0;
        if (hasSlice && (firstSlice || type == sei || type == sps || type == pps || type == delimiter)) finish();
        if (type == sps) {
            lastSps.assign(unit.begin(), unit.end());
        } else if (type == pps) {
            lastPps.assign(unit.begin(), unit.end());
        } else if (type != delimiter) {
            be::appendU32(sample, std::uint32_t(unit.size()));
            sample.insert(sample.end(), unit.begin(), unit.end());
        }
        keyframe = keyframe || type == idr;
        hasSlice = hasSlice || isSlice;
    }
    finish();
    return out;
}

}  // namespace tessam::ffmpegstreams
