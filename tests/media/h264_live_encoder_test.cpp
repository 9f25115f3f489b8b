/*
 * Drives the live H.264 encoder with generated pictures and judges the result by the packet's
 * fields, by decoding it and measuring the PSNR, and by handing a whole stream to ffprobe. The
 * tests cover when keyframes appear, what preparing a session changes, how sizes and contrasts are
 * adjusted and how the bit rate is held. Encoder and decoder carry state from frame to frame, so
 * frames go in order with rising times, and a test that needs a fresh stream makes new objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>

#include <unistd.h>

#include "base/byte_order.h"
#include "media/h264_live_encoder.h"
#include "media/h264_video_packet.h"
#include "media/live_video_decoder.h"
#include "ffmpeg_streams.h"
#include "synthetic_frames.h"

namespace tessam {
namespace {

using synthetic::greyReference;
using synthetic::noiseFrame;
using synthetic::psnr;
using synthetic::syntheticFrame;

// A missing payload also counts as no keyframe, so tests that need a payload assert that
// separately.
bool keyframe(const std::optional<Bytes>& payload) {
    return payload && H264VideoPacket::isKeyframe(*payload);
}

TEST(H264LiveEncoder, KeyframesFirstOnNewSessionsOnRequestAndEverySecond) {
    H264LiveEncoder encoder;
    // A new encoder owes a keyframe before it has seen any picture, since a receiver has nothing
    // to predict from.
    EXPECT_TRUE(encoder.forceNextKeyframe());
    std::vector<bool> keys;
    for (int i = 0; i < 60; ++i) {
        const auto payload = encoder.encode(syntheticFrame(320, 180, i), i / 25.0, CaptureQuality::sharp, 1.0);
        ASSERT_TRUE(payload) << i;
        keys.push_back(keyframe(payload));
    }
    // The text is the size and the bit rate of the session in use; 8000000 is the sharp preset's
    // rate.
    EXPECT_EQ(encoder.configuration(), "320x180:8000000");
    EXPECT_TRUE(keys[0]);
    // A keyframe every 25 frames, none between.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(keys[std::size_t(i)], i % 25 == 0) << i;

    // Frames 0, 25 and 50 were the regular keyframes and the next would be the 75th. The nine
    // calls below end before that, so each keyframe they give has a cause of its own.
    int t = 60;
    auto next = [&](int width, int height, CaptureQuality quality, double contrast = 1.0) {
        ++t;
        return encoder.encode(syntheticFrame(width, height, t), t / 25.0, quality, contrast);
    };
    EXPECT_FALSE(keyframe(next(320, 180, CaptureQuality::sharp)));
    // A request is used up by one frame: the next is a keyframe and the one after it is not.
    encoder.requestKeyframe();
    EXPECT_TRUE(keyframe(next(320, 180, CaptureQuality::sharp)));
    EXPECT_FALSE(keyframe(next(320, 180, CaptureQuality::sharp)));
    // A new size, a new bit rate (sharp to turbo at the same size) and back.
    EXPECT_TRUE(keyframe(next(352, 288, CaptureQuality::sharp)));
    EXPECT_FALSE(keyframe(next(352, 288, CaptureQuality::sharp)));
    EXPECT_TRUE(keyframe(next(352, 288, CaptureQuality::turbo)));
    EXPECT_EQ(encoder.configuration(), "352x288:2000000");
    EXPECT_FALSE(keyframe(next(352, 288, CaptureQuality::turbo)));
    // The contrast alone keeps the session.
    EXPECT_FALSE(keyframe(next(352, 288, CaptureQuality::turbo, 1.4)));
    EXPECT_TRUE(keyframe(next(352, 288, CaptureQuality::fluid)));
    EXPECT_EQ(encoder.configuration(), "352x288:3000000");
    EXPECT_FALSE(encoder.hardware());
}

// prepare opens a session before there is a picture. The first frame of the same size and preset
// must then continue in it, not open another.
TEST(H264LiveEncoder, APreparedSessionIsTheOneItsFirstFrameIsCodedIn) {
    H264LiveEncoder encoder;
    ASSERT_TRUE(encoder.prepare(321, 181, CaptureQuality::sharp));
    // The configuration keeps the size that was asked for, 321x181, although odd sides are coded
    // one pixel smaller.
    EXPECT_EQ(encoder.configuration(), "321x181:8000000");
    // Whatever prepare did inside the session, the first frame to be sent is still owed as a
    // keyframe.
    EXPECT_TRUE(encoder.forceNextKeyframe());
    int t = 0;
    auto next = [&](int width, int height, CaptureQuality quality) {
        ++t;
        return encoder.encode(syntheticFrame(width, height, t), t / 25.0, quality, 1.0);
    };
    EXPECT_TRUE(keyframe(next(321, 181, CaptureQuality::sharp)));
    EXPECT_EQ(encoder.configuration(), "321x181:8000000");
    EXPECT_FALSE(keyframe(next(321, 181, CaptureQuality::sharp)));

    // Preparing the running session again leaves the stream as it is.
    ASSERT_TRUE(encoder.prepare(321, 181, CaptureQuality::sharp));
    EXPECT_FALSE(keyframe(next(321, 181, CaptureQuality::sharp)));

    // Sizes no receiver takes are refused and leave the session alone.
    struct Refused {
        int width;
        int height;
    };
    // Each size breaks one or both limits: a side below 2 pixels, a width above 1920 or a height
    // above 4096.
    for (const Refused size : {Refused{1, 48}, Refused{48, 1}, Refused{0, 0}, Refused{-2, 48}, Refused{1922, 1080},
                               Refused{1920, 4098}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        EXPECT_FALSE(encoder.prepare(size.width, size.height, CaptureQuality::fluid));
        EXPECT_EQ(encoder.configuration(), "321x181:8000000");
    }
    // A frame that is no keyframe shows that the refusals did not restart the stream either.
    EXPECT_FALSE(keyframe(next(321, 181, CaptureQuality::sharp)));

    // Another preset opens its own session, which the next frame starts with a keyframe.
    ASSERT_TRUE(encoder.prepare(352, 288, CaptureQuality::turbo));
    EXPECT_EQ(encoder.configuration(), "352x288:2000000");
    const auto first = next(352, 288, CaptureQuality::turbo);
    ASSERT_TRUE(keyframe(first));
    // The payload itself carries the new size, so the keyframe belongs to the session just
    // prepared.
    EXPECT_EQ(H264VideoPacket::parse(*first).width, 352);
    EXPECT_EQ(encoder.configuration(), "352x288:2000000");
}

TEST(H264LiveEncoder, APreparedSessionsFirstKeyframeIsAsSharpAsAnUnpreparedOnes) {
    // The frames that warm a session up must not blur the first picture a
    // viewer sees. Sliced threads vary the pictures from run to run, so each
    // side is the median of three sessions.
    const double contrast = 1.2;
    const VideoFrame frame = syntheticFrame(1280, 720, 4);
    for (const CaptureQuality quality :
         {CaptureQuality::fluid, CaptureQuality::balanced, CaptureQuality::sharp, CaptureQuality::turbo}) {
        SCOPED_TRACE(rawValue(quality));
        // Turbo codes a grey picture with the contrast applied, so it is measured against the same
        // treatment. The other presets are measured against the source frame.
        const VideoFrame reference = quality == CaptureQuality::turbo ? greyReference(frame, contrast) : frame;
        // Indexed by the prepared flag: 0 without, 1 with. Each run overwrites its entry, so the
        // last of the three is compared.
        Bytes parameterSets[2];
        auto firstKeyframePsnr = [&](bool prepared) {
            std::vector<double> runs;
            for (int run = 0; run < 3; ++run) {
                H264LiveEncoder encoder;
                if (prepared) EXPECT_TRUE(encoder.prepare(frame.width, frame.height, quality));
                const auto payload = encoder.encode(frame, 0, quality, contrast);
                // A new decoder in each run means that the keyframe must decode with nothing
                // before it.
                LiveVideoDecoder decoder;
                // The keyframe check comes first because it is also false for a missing payload,
                // which must not be dereferenced.
                const auto image = keyframe(payload) ? decoder.decode(*payload) : std::nullopt;
                if (!image) {
                    ADD_FAILURE() << "no keyframe picture";
                    return 0.0;
                }
                const H264VideoPacket packet = H264VideoPacket::parse(*payload);
                parameterSets[prepared] = packet.sps;
                parameterSets[prepared].insert(parameterSets[prepared].end(), packet.pps.begin(), packet.pps.end());
                runs.push_back(psnr(*image, reference));
            }
            std::sort(runs.begin(), runs.end());
            // The middle of three sorted values, so a single odd run in either direction does not
            // decide the result.
            return runs[1];
        };
        const double unprepared = firstKeyframePsnr(false);
        const double prepared = firstKeyframePsnr(true);
        // A prepared session may be at most 1 dB worse. There is no upper limit, so being sharper
        // is fine.
        EXPECT_GE(prepared, unprepared - 1.0) << "unprepared " << unprepared << " dB";
        // Only the pictures differ: receivers get the same parameter sets.
        EXPECT_EQ(parameterSets[1], parameterSets[0]);
    }
}

TEST(H264LiveEncoder, APreparedSessionGetsItsFullRateBackAfterTheFirstSecond) {
    // What the warm-up left unspent is taken back in the first second only.
    H264LiveEncoder encoder;
    LiveVideoDecoder decoder;
    const int bitrate = 2'000'000;  // turbo's
    ASSERT_TRUE(encoder.prepare(640, 360, CaptureQuality::turbo));
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 75; ++i) {
        // This overload takes the bit rate and frame rate directly. The rate has to equal turbo's,
        // because another rate would open a new session and leave the prepared one untested.
        const auto payload = encoder.encode(noiseFrame(640, 360, 255, unsigned(i)), i / 25.0, bitrate, 25);
        ASSERT_TRUE(payload) << i;
        EXPECT_TRUE(decoder.decode(*payload)) << i;
        sizes.push_back(payload->size());
    }
    // Frames 0 to 24 are left out because the warm-up may lower their rate. The two windows are
    // frames 25 to 49 and 50 to 74.
    for (const std::size_t start : {std::size_t(25), std::size_t(50)}) {
        std::size_t window = 0;
        for (std::size_t i = start; i < start + 25; ++i) window += sizes[i];
        // 2,000,000 bits are 250,000 bytes a second, so the window must hold 225,000 to 275,000
        // bytes. Noise compresses badly, which gives the encoder enough to spend; an easy picture
        // could stay under the lower bound without any fault.
        EXPECT_GE(window, std::size_t(bitrate / 8 * 9 / 10)) << start;
        EXPECT_LE(window, std::size_t(bitrate / 8 * 11 / 10)) << start;
    }
}

struct RoundTrip {
    CaptureQuality quality;
    double movingFloorDb;  // every frame of a busy, moving picture
    double stillFloorDb;   // a still picture after 16 frames
};

// The fixture holds no state; it only lets the test below run once for each preset.
class H264RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Indexed by the enum's numeric value, so the order must follow the declaration. The presets' own
// names cannot serve here, because GoogleTest wants ASCII letters, digits and underscores and
// "Precisión" has an accent.
std::string presetName(const ::testing::TestParamInfo<RoundTrip>& info) {
    static const char* const names[] = {"fluid", "balanced", "sharp", "turbo"};
    return names[int(info.param.quality)];
}

TEST_P(H264RoundTrip, EveryFrameDecodesAboveTheQualityFloor) {
    const auto [quality, movingFloorDb, stillFloorDb] = GetParam();
    const double contrast = 1.2;
    // The init capture copies quality under its own name, because a lambda cannot capture a
    // structured binding directly before C++20.
    auto reference = [&, quality = quality](const VideoFrame& frame) {
        return quality == CaptureQuality::turbo ? greyReference(frame, contrast) : frame;
    };
    H264LiveEncoder encoder;
    LiveVideoDecoder decoder;
    // Starts above all the floors and falls to the PSNR of the worst frame, so one bad picture
    // among the twelve fails the preset.
    double worst = 99;
    for (int i = 0; i < 12; ++i) {
        const VideoFrame frame = syntheticFrame(1280, 720, i);
        const auto payload = encoder.encode(frame, 10.0 + i / 25.0, quality, contrast);
        ASSERT_TRUE(payload) << i;
        const H264VideoPacket packet = H264VideoPacket::parse(*payload);
        EXPECT_EQ(packet.width, 1280);
        EXPECT_EQ(packet.height, 720);
        const auto image = decoder.decode(*payload);
        ASSERT_TRUE(image) << i;
        ASSERT_EQ(image->width, 1280);
        ASSERT_EQ(image->height, 720);
        // The fourth byte of the bottom right pixel: the decoder must fill it, right up to the
        // last row and column.
        EXPECT_EQ(image->row(719)[4 * 1279 + 3], 0xFF);
        worst = std::min(worst, psnr(*image, reference(frame)));
        if (quality == CaptureQuality::turbo) {
            const std::uint8_t* p = image->row(300) + 4 * 400;
            EXPECT_NEAR(p[0], p[2], 3);  // grey: blue and red agree
        }
    }
    EXPECT_GE(worst, movingFloorDb);
    RecordProperty("worst_moving_psnr_db", std::to_string(worst));

    // A still screen sharpens frame by frame.
    H264LiveEncoder stillEncoder;
    LiveVideoDecoder stillDecoder;
    const VideoFrame still = syntheticFrame(1280, 720, 3);
    std::optional<VideoFrame> image;
    // The same picture goes in 16 times and only the last decoded image is kept. Each encode
    // result is dereferenced at once, so all 16 frames must give a payload.
    for (int i = 0; i < 16; ++i) image = stillDecoder.decode(*stillEncoder.encode(still, i / 25.0, quality, contrast));
    ASSERT_TRUE(image);
    const double stillPsnr = psnr(*image, reference(still));
    EXPECT_GE(stillPsnr, stillFloorDb);
    RecordProperty("still_psnr_db", std::to_string(stillPsnr));
}

// For the colour presets the moving floor rises with the bit rate: 24, 27 and 30 dB at 3, 5 and 8
// million bits a second. Turbo has the lowest rate and the lowest moving floor, yet must reach 34
// dB once the picture stands still.
INSTANTIATE_TEST_SUITE_P(Presets, H264RoundTrip,
                         ::testing::Values(RoundTrip{CaptureQuality::fluid, 24, 32},
                                           RoundTrip{CaptureQuality::balanced, 27, 34},
                                           RoundTrip{CaptureQuality::sharp, 30, 35},
                                           RoundTrip{CaptureQuality::turbo, 20, 34}),
                         presetName);

TEST(H264LiveEncoder, OddSizesAreCodedOneSmallerAndOversizedPicturesRefused) {
    struct Case {
        int width, height;
        int codedWidth, codedHeight;  // 0: no payload
    };
    // Odd sides lose one pixel, so 641x361 becomes 640x360 and 3x3 becomes 2x2, while a side of 1
    // would leave nothing. The upper limits apply to the size as given: 1921 is refused although
    // it would round down to the permitted 1920, and so is a height of 4097.
    const Case cases[] = {
        {641, 361, 640, 360}, {1365, 767, 1364, 766}, {3, 3, 2, 2}, {2, 2, 2, 2}, {1, 40, 0, 0}, {40, 1, 0, 0},
        {1920, 4096, 1920, 4096}, {1921, 1080, 0, 0}, {1280, 4097, 0, 0}, {1922, 1080, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        H264LiveEncoder encoder;
        LiveVideoDecoder decoder;
        const auto payload = encoder.encode(syntheticFrame(c.width, c.height, 1), 1.0, CaptureQuality::fluid, 1.0);
        // Compares presence with expectation in both directions, so a refused size that does give
        // a payload fails as well.
        ASSERT_EQ(payload.has_value(), c.codedWidth != 0);
        if (!payload) continue;
        const H264VideoPacket packet = H264VideoPacket::parse(*payload);
        EXPECT_EQ(packet.width, c.codedWidth);
        EXPECT_EQ(packet.height, c.codedHeight);
        const auto image = decoder.decode(*payload);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.codedWidth);
        EXPECT_EQ(image->height, c.codedHeight);
    }
    H264LiveEncoder encoder;
    EXPECT_FALSE(encoder.encode(VideoFrame{}, 0, CaptureQuality::sharp, 1.0));
    // A capture buffer with padded rows, borrowed for the call.
    const VideoFrame owned = syntheticFrame(100, 60, 2);
    // A row of 100 pixels takes 400 bytes, and the remaining 112 of its 512 are padding. The
    // buffer has to outlive the encode call, since the frame only borrows it.
    std::vector<std::uint8_t> padded(60 * 512);
    for (int y = 0; y < 60; ++y) std::copy_n(owned.row(y), 400, padded.data() + y * 512);
    const VideoFrame borrowed = VideoFrame::borrow(padded.data(), 100, 60, 512);
    // 399 bytes a row is one short of 100 pixels of 4 bytes, so no valid frame can be made of it.
    EXPECT_FALSE(VideoFrame::borrow(padded.data(), 100, 60, 399).isValid());
    const auto viaBorrowed = encoder.encode(borrowed, 0, CaptureQuality::sharp, 1.0);
    H264LiveEncoder second;
    const auto viaOwned = second.encode(owned, 0, CaptureQuality::sharp, 1.0);
    ASSERT_TRUE(viaBorrowed && viaOwned);
    // Equal bytes mean that the padding never entered the picture, and that the empty frame
    // refused earlier left no trace in the first encoder.
    EXPECT_EQ(*viaBorrowed, *viaOwned);
}

TEST(H264LiveEncoder, TurboContrastIsMadeSafe) {
    const VideoFrame frame = syntheticFrame(320, 240, 3);
    // Sliced threads may vary the bits from run to run, so pictures are compared.
    auto pictureWith = [&](double contrast) {
        // Each contrast gets its own encoder and decoder, so the picture compared is the first
        // keyframe of a fresh session.
        H264LiveEncoder encoder;
        LiveVideoDecoder decoder;
        auto image = decoder.decode(*encoder.encode(frame, 0, CaptureQuality::turbo, contrast));
        EXPECT_TRUE(image.has_value());
        return image ? *image : frame;
    };
    // Above 45 dB two pictures count as the same, which leaves room for small differences between
    // runs.
    auto same = [&](double a, double b) { return psnr(pictureWith(a), pictureWith(b)) > 45; };
    // Finite values are pulled to the nearer end of the range, 0.5 to 0.8 and 2.0 to 1.5. Those
    // that are not finite become the neutral 1.0, so minus infinity does not end up at 0.8.
    EXPECT_TRUE(same(0.5, 0.8));
    EXPECT_TRUE(same(2.0, 1.5));
    EXPECT_TRUE(same(std::numeric_limits<double>::quiet_NaN(), 1.0));
    EXPECT_TRUE(same(-std::numeric_limits<double>::infinity(), 1.0));
    // Contrasts inside the range must still differ by a step of 0.1. Without this, an encoder that
    // ignored the contrast would pass the checks above.
    EXPECT_FALSE(same(0.9, 0.8));
    EXPECT_FALSE(same(1.4, 1.5));
}

TEST(H264LiveEncoder, BitRateStaysCappedOnNoise) {
    // A prepared session has coded frames it never sent: they must not
    // leave room for more than the cap in the first second.
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "opened by the first frame");
        H264LiveEncoder encoder;
        const int bitrate = 2'000'000;  // turbo's
        if (prepared) ASSERT_TRUE(encoder.prepare(640, 360, CaptureQuality::turbo));
        std::vector<std::size_t> sizes;
        for (int i = 0; i < 50; ++i) {
            // Each frame gets its own noise seed, so the encoder can predict little from the frame
            // before and is pushed against the cap.
            const auto payload = encoder.encode(noiseFrame(640, 360, 255, unsigned(i)), i / 25.0, bitrate, 25);
            ASSERT_TRUE(payload) << i;
            if (i == 0) EXPECT_TRUE(H264VideoPacket::isKeyframe(*payload));
            sizes.push_back(payload->size());
        }
        EXPECT_EQ(encoder.configuration(), "640x360:2000000");
        // The window slides one frame at a time, 26 positions over 50 frames. A burst across the
        // boundary between two seconds is caught too, which fixed seconds would miss.
        for (std::size_t start = 0; start + 25 <= sizes.size(); ++start) {
            std::size_t window = 0;
            for (std::size_t i = start; i < start + 25; ++i) window += sizes[i];
            // One second of frames, within a tenth of the cap (headers included).
            EXPECT_LE(window, std::size_t(bitrate / 8 * 11 / 10)) << start;
        }
    }
}

TEST(H264LiveEncoder, ALostFrameMakesTheNextOneAKeyframe) {
    // Full noise at 1,920 × 1,080 and an unlimited rate cannot fit one payload.
    H264LiveEncoder encoder;
    // A picture too large for one payload gives an empty result, not a cut one.
    EXPECT_FALSE(encoder.encode(noiseFrame(1920, 1080, 255), 0, 1'000'000'000, 25));
    // The keyframe is still owed, because a frame predicted from the lost one would refer to a
    // picture that no receiver has.
    EXPECT_TRUE(encoder.forceNextKeyframe());
    const auto next = encoder.encode(noiseFrame(1920, 1080, 0), 0.04, 1'000'000'000, 25);
    ASSERT_TRUE(next);
    EXPECT_TRUE(H264VideoPacket::isKeyframe(*next));
}

// The payloads as an Annex B stream: start codes instead of lengths, parameter
// sets before every keyframe.
Bytes annexB(const std::vector<Bytes>& payloads) {
    Bytes stream;
    // The four-byte form of the start code, written before each NAL unit in place of its length.
    const std::uint8_t startCode[] = {0, 0, 0, 1};
    for (const Bytes& payload : payloads) {
        const H264VideoPacket packet = H264VideoPacket::parse(payload);
        if (packet.keyframe) {
            stream.insert(stream.end(), startCode, startCode + 4);
            stream.insert(stream.end(), packet.sps.begin(), packet.sps.end());
            stream.insert(stream.end(), startCode, startCode + 4);
            stream.insert(stream.end(), packet.pps.begin(), packet.pps.end());
        }
        // Each NAL unit follows its own 4-byte big-endian length. With a length of 10 at offset 0,
        // bytes 4 to 13 are copied and the next length is read at 14. The walk relies on lengths
        // that add up to exactly the sample's size.
        for (std::size_t at = 0; at < packet.sample.size();) {
            const std::size_t length = be::readU32(&packet.sample[at]);
            stream.insert(stream.end(), startCode, startCode + 4);
            stream.insert(stream.end(), packet.sample.begin() + long(at + 4), packet.sample.begin() + long(at + 4 + length));
            at += 4 + length;
        }
    }
    return stream;
}

TEST(H264LiveEncoder, StreamPlaysInFfprobe) {
    using ffmpegstreams::run;
    // Without the tool the test is skipped, but available has already recorded a failure when CI
    // is set to "true".
    if (!ffmpegstreams::available("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    H264LiveEncoder encoder;
    std::vector<Bytes> payloads;
    for (int i = 0; i < 40; ++i) {
        // Puts a keyframe off the regular rhythm into the stream, so its parameter sets also
        // appear again at frame 17.
        if (i == 17) encoder.requestKeyframe();
        const auto payload = encoder.encode(syntheticFrame(1366, 768, i), i / 25.0, CaptureQuality::balanced, 1.0);
        ASSERT_TRUE(payload);
        payloads.push_back(*payload);
    }
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("tessam-h264-" + std::to_string(::getpid()) + ".h264");
    {
        const Bytes stream = annexB(payloads);
        // The enclosing block ends the stream's life, so the data is flushed and the file closed
        // before ffprobe opens it.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    }
    // Error output is merged into the report, so the messages below show why ffprobe could not
    // read the stream. Counting frames makes it decode the whole file, not just the headers.
    const std::string report =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,profile,width,height,nb_read_frames,has_b_frames -of default=noprint_wrappers=1 '" +
            path.string() + "' 2>&1");
    std::filesystem::remove(path);
    std::map<std::string, std::string> fields;
    // Splits the report into lines and each line at its first "=", so "width=1366" becomes the
    // entry width with the value 1366. Lines without one, such as plain error messages, are passed
    // over. A last line without a newline is taken to the end.
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end - at);
        if (const auto eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        at = end == std::string::npos ? report.size() : end + 1;
    }
    // A field that ffprobe did not report reads as an empty string, so it fails the comparison and
    // prints the report.
    EXPECT_EQ(fields["codec_name"], "h264") << report;
    EXPECT_EQ(fields["profile"], "Main") << report;
    EXPECT_EQ(fields["width"], "1366") << report;
    EXPECT_EQ(fields["height"], "768") << report;
    // One picture for each payload: none was lost or split when the stream was put together.
    EXPECT_EQ(fields["nb_read_frames"], "40") << report;
    // With no B-frames a receiver can show each picture as it arrives, without waiting for a later
    // one.
    EXPECT_EQ(fields["has_b_frames"], "0") << report;
}

}  // namespace
}  // namespace tessam
