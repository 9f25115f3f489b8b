#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "media/live_video_decoder.h"
#include "media/live_video_encoder.h"
#include "jpeg_test_files.h"
#include "synthetic_frames.h"

namespace tessam {
namespace {

using Skip = LiveVideoEncoder::SkipReason;
using synthetic::noiseFrame;
using synthetic::psnr;
using synthetic::syntheticFrame;

VideoFrame decoded(const Bytes& file) {
    LiveVideoDecoder decoder;
    auto image = decoder.decode(file);
    EXPECT_TRUE(image);
    return image ? *image : VideoFrame{};
}

TEST(LiveVideoEncoder, ColourPresetsCompressWithTheirQuality) {
    const VideoFrame frame = syntheticFrame(1280, 720, 2);
    struct Case {
        CaptureQuality quality;
        double floorDb;
    };
    std::size_t previousSize = 0;
    for (const Case& c : {Case{CaptureQuality::fluid, 28}, Case{CaptureQuality::balanced, 30},
                          Case{CaptureQuality::sharp, 33}}) {
        SCOPED_TRACE(rawValue(c.quality));
        LiveVideoEncoder encoder;
        const auto file = encoder.encode(frame, c.quality, 5.0);
        ASSERT_TRUE(file);
        EXPECT_FALSE(encoder.lastSkip());
        EXPECT_GT(file->size(), previousSize);  // higher quality, larger file
        previousSize = file->size();
        const VideoFrame image = decoded(*file);
        EXPECT_EQ(image.width, 1280);
        EXPECT_EQ(image.height, 720);
        EXPECT_GE(psnr(image, frame), c.floorDb);
        // Colour presets never touch the budget.
        EXPECT_EQ(encoder.budget().tokens(), LiveVideoEncoder::budgetBurstBytes);
    }
}

TEST(LiveVideoEncoder, OversizedColourFramesAreRefused) {
    LiveVideoEncoder encoder;
    EXPECT_FALSE(encoder.encode(noiseFrame(1920, 4096, 255), CaptureQuality::sharp, 1.0));
    EXPECT_EQ(encoder.lastSkip(), Skip::payloadTooLarge);
    EXPECT_TRUE(encoder.encode(syntheticFrame(640, 360, 0), CaptureQuality::sharp, 1.0));
    EXPECT_FALSE(encoder.lastSkip());  // describes only the latest call
}

TEST(LiveVideoEncoder, UnusableInputIsAConversionFailure) {
    LiveVideoEncoder encoder;
    const VideoFrame frame = syntheticFrame(320, 240, 0);
    for (double now : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(encoder.encode(frame, CaptureQuality::turbo, now));
        EXPECT_EQ(encoder.lastSkip(), Skip::conversion);
    }
    EXPECT_EQ(encoder.budget().tokens(), LiveVideoEncoder::budgetBurstBytes);
    EXPECT_FALSE(encoder.encode(VideoFrame{}, CaptureQuality::fluid, 1.0));
    EXPECT_EQ(encoder.lastSkip(), Skip::conversion);
}

TEST(LiveVideoEncoder, ALibraryErrorIsAConversionFailureAndTheEncoderGoesOn) {
    // Wider than a JPEG frame header can describe: the library refuses it
    // part way through setting up, and the next frame must still encode.
    LiveVideoEncoder encoder;
    for (CaptureQuality quality : {CaptureQuality::fluid, CaptureQuality::sharp}) {
        EXPECT_FALSE(encoder.encode(syntheticFrame(65'501, 1, 0), quality, 1.0));
        EXPECT_EQ(encoder.lastSkip(), Skip::conversion);
        const VideoFrame frame = syntheticFrame(320, 240, 1);
        const auto file = encoder.encode(frame, quality, 1.0);
        ASSERT_TRUE(file);
        EXPECT_FALSE(encoder.lastSkip());
        EXPECT_GE(psnr(decoded(*file), frame), 28);
    }
}

// Everything a command writes to its standard output.
Bytes commandOutput(const std::string& command) {
    Bytes out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::uint8_t buffer[65536];
        while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) out.insert(out.end(), buffer, buffer + read);
        pclose(pipe);
    }
    return out;
}

// The picture ffmpeg decodes from a JPEG file, as B, G, R, A rows; empty when
// it cannot, or when it complains on its error output.
Bytes ffmpegPixels(const Bytes& file) {
    const auto base = std::filesystem::temp_directory_path() / ("tessam-jpeg-" + std::to_string(::getpid()));
    const std::string picture = base.string() + ".jpg", errors = base.string() + ".log";
    {
        std::ofstream out(picture, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    Bytes pixels =
        commandOutput("ffmpeg -nostdin -v error -i '" + picture + "' -f rawvideo -pix_fmt bgra - 2>'" + errors + "'");
    std::ifstream log(errors);
    const std::string complaints((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(complaints, "");
    std::filesystem::remove(picture);
    std::filesystem::remove(errors);
    return complaints.empty() ? pixels : Bytes{};
}

TEST(LiveVideoEncoder, FilesWithRestartMarkersReadLikeFilesWithout) {
    if (commandOutput("command -v ffmpeg").empty()) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "ffmpeg is missing";
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const VideoFrame source = syntheticFrame(1919, 1081, 3);
    for (CaptureQuality quality : allCaptureQualities) {
        SCOPED_TRACE(rawValue(quality));
        LiveVideoEncoder encoder;
        const auto file = encoder.encode(source, quality, 1.0);
        ASSERT_TRUE(file);
        ASSERT_FALSE(jpegfiles::restartMarkers(*file).empty());
        const Bytes theirs = ffmpegPixels(*file);
        const VideoFrame ours = decoded(*file);
        ASSERT_EQ(theirs.size(), std::size_t(ours.width) * std::size_t(ours.height) * 4);
        if (quality == CaptureQuality::turbo) {
            // Grey and scaled: only our own decode to compare with.
            VideoFrame image = VideoFrame::allocate(ours.width, ours.height);
            for (int y = 0; y < ours.height; ++y)
                std::copy_n(theirs.data() + std::size_t(y) * std::size_t(ours.width) * 4, ours.width * 4, image.row(y));
            EXPECT_GE(psnr(image, ours), 50);
            continue;
        }
        // The same picture coded by TurboJPEG with the same tables and DCT but
        // no restart markers decodes to exactly the same pixels, in ffmpeg
        // and in our decoder.
        const Bytes plain = jpegfiles::turboJpegFile(source, nullptr, TJFLAG_ACCURATEDCT, false, false,
                                                     int(std::lround(captureJpegQuality(quality) * 100)));
        ASSERT_TRUE(jpegfiles::restartMarkers(plain).empty());
        EXPECT_TRUE(theirs == ffmpegPixels(plain));
        const auto plainImage = jpegfiles::decodeWhole(plain);
        ASSERT_TRUE(plainImage);
        EXPECT_TRUE(jpegfiles::samePixels(ours, *plainImage));
    }
}

// Width of the turbo JPEG, 0 for none.
int turboWidth(const VideoFrame& frame, std::optional<Skip>* skip = nullptr) {
    LiveVideoEncoder encoder;
    const auto file = encoder.encode(frame, CaptureQuality::turbo, 1.0);
    if (skip) *skip = encoder.lastSkip();
    if (!file) return 0;
    EXPECT_LE(file->size(), LiveVideoEncoder::turboMaximumFrameBytes);
    const VideoFrame image = decoded(*file);
    // Grey: the three channels agree.
    for (int y = 0; y < image.height; y += 17)
        for (int x = 0; x < image.width; x += 13) {
            const std::uint8_t* p = image.row(y) + 4 * x;
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
        }
    return image.width;
}

TEST(LiveVideoEncoder, TurboStepsDownUntilTheFrameFits) {
    // A quiet screen fits at the first step, 960 wide; a page of small text
    // needs a 640-wide step; unscaled full noise fits none of them.
    EXPECT_EQ(turboWidth(noiseFrame(1920, 1080, 0)), 960);
    EXPECT_EQ(turboWidth(noiseFrame(1280, 720, 8)), 960);
    EXPECT_EQ(turboWidth(syntheticFrame(1920, 1080, 0)), 640);
    std::optional<Skip> skip;
    EXPECT_EQ(turboWidth(noiseFrame(640, 4096, 255), &skip), 0);
    EXPECT_EQ(skip, Skip::payloadTooLarge);

    // Never scaled up: a picture 600 wide stays 600 wide at every step.
    EXPECT_EQ(turboWidth(noiseFrame(600, 400, 0)), 600);
    EXPECT_EQ(turboWidth(noiseFrame(600, 400, 96)), 600);
    EXPECT_EQ(turboWidth(noiseFrame(600, 1200, 96), &skip), 600);
}

TEST(LiveVideoEncoder, TurboFramesArePacedByTheBudget) {
    // Four busy pictures in turn, and the size each one encodes to.
    std::vector<VideoFrame> frames;
    std::vector<long long> sizes;
    for (unsigned i = 0; i < 4; ++i) {
        frames.push_back(noiseFrame(640, 360, 64, i));
        LiveVideoEncoder probe;
        const auto file = probe.encode(frames.back(), CaptureQuality::turbo, 0);
        ASSERT_TRUE(file);
        sizes.push_back(static_cast<long long>(file->size()));
    }
    LiveVideoEncoder encoder;
    VideoRateBudget expected(LiveVideoEncoder::budgetBytesPerSecond, LiveVideoEncoder::budgetBurstBytes);
    int sent = 0, refused = 0;
    for (int i = 0; i < 100; ++i) {
        const double now = 50.0 + i / 25.0;
        const auto file = encoder.encode(frames[std::size_t(i % 4)], CaptureQuality::turbo, now);
        EXPECT_EQ(file.has_value(), expected.admit(sizes[std::size_t(i % 4)], now)) << i;
        if (file) {
            ++sent;
            EXPECT_FALSE(encoder.lastSkip());
        } else {
            ++refused;
            EXPECT_EQ(encoder.lastSkip(), Skip::bandwidth) << i;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(sent, 0);
}

TEST(LiveVideoEncoder, ChangingPresetRefillsTheBudget) {
    const VideoFrame busy = noiseFrame(640, 360, 64);
    auto drain = [&](LiveVideoEncoder& encoder) {
        while (encoder.encode(busy, CaptureQuality::turbo, 7.0)) {
        }
        EXPECT_EQ(encoder.lastSkip(), Skip::bandwidth);
    };
    LiveVideoEncoder encoder;
    drain(encoder);
    EXPECT_FALSE(encoder.encode(busy, CaptureQuality::turbo, 7.0));
    EXPECT_TRUE(encoder.encode(busy, CaptureQuality::fluid, 7.0));
    EXPECT_TRUE(encoder.encode(busy, CaptureQuality::turbo, 7.0));  // a full bucket again
    EXPECT_EQ(encoder.lastSkip(), std::nullopt);
}

}  // namespace
}  // namespace tessam
