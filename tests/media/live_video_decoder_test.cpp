/*
 * These tests feed complete payloads to a LiveVideoDecoder and judge what comes out: JPEG files,
 * H.264 packets from our encoder and H.264 streams from ffmpeg. Payloads are encoded from
 * synthetic pictures, often damaged or cut, then decoded. The decoder's answer is reduced to
 * image, none or invalid, or its pixels are compared with a reference decoded another way. A
 * decoder carries state from one payload to the next, so the order of calls within a test matters:
 * an H.264 payload that is not a keyframe gives no picture until a keyframe has been decoded.
 * Tests that damage a payload usually decode a good one afterwards with the same decoder, to show
 * that the error did not stick.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <random>
#include <thread>

#include "base/byte_order.h"
#include "media/h264_live_encoder.h"
#include "media/h264_video_packet.h"
#include "media/jpeg_strips.h"
#include "media/live_video_decoder.h"
#include "media/live_video_encoder.h"
#include "ffmpeg_streams.h"
#include "jpeg_test_files.h"
#include "synthetic_frames.h"

namespace tessam {
namespace {

using synthetic::syntheticFrame;

// The outcome of one decode: an image, none, or the refusal.
enum class Outcome { image, none, invalid };

// Reduces a decode to one value that a table of cases can hold. A WireError other than
// invalidPacket still returns invalid but fails the test, and an exception of another type is not
// caught here, so it also ends the test as a failure.
Outcome decodeOutcome(LiveVideoDecoder& decoder, ByteView payload) {
    try {
        return decoder.decode(payload) ? Outcome::image : Outcome::none;
    } catch (const WireError& error) {
        EXPECT_EQ(error, WireError::invalidPacket);
        return Outcome::invalid;
    }
}

// An encoding failure is reported here because the empty Bytes returned would also be refused by
// the decoder. Without the check, cases such as 1921x1 could pass for the wrong reason.
Bytes jpegOf(int width, int height) {
    LiveVideoEncoder encoder;
    auto file = encoder.encode(syntheticFrame(width, height, 0), CaptureQuality::fluid, 1.0);
    EXPECT_TRUE(file);
    return file ? *file : Bytes{};
}

// Rewrites the picture size in the frame header (SOF0) of a JPEG.
Bytes withJpegSize(Bytes file, int width, int height) {
    // The search starts after the two-byte start-of-image marker and stops while the bytes up to i
    // + 8 still exist. From the marker's 0xFF, the length is at 2, the sample precision at 4, the
    // height at 5 and the width at 7, so the height comes first. The rest of the file still
    // describes the old size.
    for (std::size_t i = 2; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            be::putU16(&file[i + 5], std::uint16_t(height));
            be::putU16(&file[i + 7], std::uint16_t(width));
            return file;
        }
    ADD_FAILURE() << "no frame header";
    return file;
}

TEST(LiveVideoDecoder, JpegPicturesWithinTheSizeLimit) {
    LiveVideoDecoder decoder;
    const VideoFrame source = syntheticFrame(1920, 1080, 4);
    LiveVideoEncoder encoder;
    const auto file = encoder.encode(source, CaptureQuality::sharp, 1.0);
    ASSERT_TRUE(file);
    const auto image = decoder.decode(*file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1920);
    EXPECT_EQ(image->height, 1080);
    // The alpha byte of the last pixel: row 1079, byte 4 * 1919 + 3 = 7679. It shows that the
    // picture is opaque right to its bottom right corner.
    EXPECT_EQ(image->row(1079)[4 * 1919 + 3], 0xFF);
    EXPECT_GT(synthetic::psnr(*image, source), 30);

    struct Case {
        const char* name;
        Bytes payload;
        Outcome outcome;
    };
    const Bytes small = jpegOf(64, 48);
    Bytes truncated(small.begin(), small.begin() + long(small.size() * 2 / 3));
    Bytes damaged = small;
    // Overwrites 40 bytes from the middle on. The file must be at least 80 bytes long, or the loop
    // would write past its end.
    for (std::size_t i = small.size() / 2; i < small.size() / 2 + 40; ++i) damaged[i] = 0xFF;
    // 1920x4096 is the largest size accepted, and one pixel more in either direction is refused.
    // The 60000x60000 claim sits in a tiny file but would need 60000 * 60000 * 4 bytes, about 14.4
    // GB, so the size has to be judged before memory is taken for it.
    const Case cases[] = {
        {"1920x4096", jpegOf(1920, 4096), Outcome::image},
        {"1921x1", jpegOf(1921, 1), Outcome::invalid},
        {"1x4097", jpegOf(1, 4097), Outcome::invalid},
        {"header claims 60000x60000", withJpegSize(small, 60'000, 60'000), Outcome::invalid},
        {"header claims 0 wide", withJpegSize(small, 0, 48), Outcome::invalid},
        {"truncated", truncated, Outcome::invalid},
        {"damaged", damaged, Outcome::invalid},
        {"PNG", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, Outcome::invalid},
        {"no image", Bytes{'h', 'e', 'l', 'l', 'o'}, Outcome::invalid},
        {"empty", Bytes{}, Outcome::invalid},
        {"start of image only", Bytes{0xFF, 0xD8, 0xFF}, Outcome::invalid},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeOutcome(decoder, c.payload), c.outcome) << c.name;
}

// Threads of this process, to see whether the decoder started its helper.
int threadCount() {
    // Linux lists one directory per thread here, and the test on the first character leaves out
    // "." and "..". If the directory cannot be opened the result is 0.
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

TEST(LiveVideoDecoder, JpegDecodedInPartsGivesTheWholeFilesPixels) {
    const jpegfiles::Picture cases[] = {
        {CaptureQuality::fluid, 1920, 1080}, {CaptureQuality::balanced, 1920, 1080},
        {CaptureQuality::sharp, 1920, 1080}, {CaptureQuality::turbo, 1920, 1080},
        {CaptureQuality::fluid, 1919, 1081}, {CaptureQuality::fluid, 1920, 4096},
        {CaptureQuality::turbo, 333, 257},   {CaptureQuality::balanced, 16, 17},
        {CaptureQuality::fluid, 17, 9},  // one MCU row: decoded whole
    };
    // One decoder serves every case below, so its buffers must cope with sizes that grow and
    // shrink, and the thread counts before and after refer to the same object.
    LiveVideoDecoder decoder;
    // A file without restart markers from another encoder is decoded whole
    // and starts no helper thread.
    const Bytes plain = jpegfiles::turboJpegFile(syntheticFrame(640, 480, 5), nullptr);
    // Makes sure the file really takes the undivided path; otherwise the unchanged thread count
    // below would prove nothing.
    ASSERT_FALSE(JpegStrips::read(plain));
    // Counted once the decoder exists but before it has decoded anything, so an extra thread seen
    // later was started by decoding.
    const int threadsBefore = threadCount();
    const auto plainImage = decoder.decode(plain);
    ASSERT_TRUE(plainImage);
    EXPECT_TRUE(jpegfiles::samePixels(*plainImage, *jpegfiles::decodeWhole(plain)));
    EXPECT_EQ(threadCount(), threadsBefore);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label());
        LiveVideoEncoder encoder;
        const auto file = encoder.encode(syntheticFrame(c.width, c.height, 7), c.quality, 1.0);
        ASSERT_TRUE(file);
        // The reference comes from one TurboJPEG call over the whole file. Equality is exact, so a
        // seam between two parts that differs by a single colour value fails.
        const auto whole = jpegfiles::decodeWhole(*file);
        ASSERT_TRUE(whole);
        // Twice: the second time into pooled pictures and reused part buffers.
        for (int round = 0; round < 2; ++round) {
            const auto image = decoder.decode(*file);
            ASSERT_TRUE(image);
            EXPECT_TRUE(jpegfiles::samePixels(*image, *whole));
            EXPECT_EQ(image->row(image->height - 1)[4 * (image->width - 1) + 3], 0xFF);
        }
    }
    // The parts ran on the decoder's second thread.
    if (std::thread::hardware_concurrency() > 1) {
        // One more thread in total, not one per picture: the helper is kept and reused over all
        // the files above. With a single processor, or an unknown number, the check is skipped.
        EXPECT_EQ(threadCount(), threadsBefore + 1);
    }
}

TEST(LiveVideoDecoder, AJpegPartThatFailsRefusesThePayload) {
    LiveVideoEncoder encoder;
    const Bytes good = *encoder.encode(syntheticFrame(1920, 1080, 2), CaptureQuality::fluid, 1.0);
    const auto markers = jpegfiles::restartMarkers(good);
    // With MCU rows 16 lines high, 1080 lines make 68 rows (67.5 rounded up). One interval per row
    // then has 67 markers between them, so the intervals are numbered 0 to 67.
    ASSERT_EQ(markers.size(), 67u);
    const auto goodImage = jpegfiles::decodeWhole(good);
    ASSERT_TRUE(goodImage);

    // Interval k keeps its first `keep` bytes of data; its markers stay.
    auto shortened = [&](std::size_t k, std::size_t keep) {
        // Interval 0 starts right after the scan header, and any other one after the two bytes of
        // the marker before it. The last interval has no marker behind it and ends before the
        // two-byte end-of-image marker.
        const std::size_t start = k == 0 ? jpegfiles::entropyStart(good) : markers[k - 1] + 2;
        const std::size_t end = k == markers.size() ? good.size() - 2 : markers[k];
        // An interval shorter than `keep` stays whole. In entropy-coded data a 0xFF is followed by
        // a stuffed 0x00, so if the eighth kept byte is 0xFF the cut moves to start + 9. A lone
        // 0xFF would otherwise run into the marker that follows.
        std::size_t from = std::min(start + keep, end);
        if (from > start && good[from - 1] == 0xFF) ++from;  // keep stuffed pairs whole
        Bytes file = good;
        file.erase(file.begin() + long(from), file.begin() + long(end));
        return file;
    };
    // Top part (the helper thread), bottom part (the caller), the last interval.
    for (const std::size_t k : {std::size_t(0), std::size_t(5), std::size_t(40), std::size_t(67)}) {
        // Keeping 0 bytes leaves the interval empty, and keeping 8 lets decoding begin before the
        // data runs out.
        for (const std::size_t keep : {std::size_t(0), std::size_t(8)}) {
            SCOPED_TRACE("interval " + std::to_string(k) + " keeps " + std::to_string(keep));
            const Bytes damaged = shortened(k, keep);
            // The strips must still be found, so that the refusal comes from decoding a part and
            // not from failing to divide the file.
            ASSERT_TRUE(JpegStrips::read(damaged));  // the structure is intact
            EXPECT_FALSE(jpegfiles::decodeWhole(damaged));
            LiveVideoDecoder decoder;
            EXPECT_EQ(decodeOutcome(decoder, damaged), Outcome::invalid);
            // The same decoder then takes the undamaged file, which shows that a failed part
            // leaves nothing behind that spoils the next picture.
            const auto image = decoder.decode(good);
            ASSERT_TRUE(image);
            EXPECT_TRUE(jpegfiles::samePixels(*image, *goodImage));
        }
    }
}

TEST(LiveVideoDecoder, ADamagedJpegCostsThatFrameOnly) {
    // A file decoded whole and one of ours, decoded in two parts.
    const Bytes plain = jpegfiles::turboJpegFile(syntheticFrame(320, 240, 5), nullptr);
    LiveVideoEncoder encoder;
    const Bytes ours = *encoder.encode(syntheticFrame(640, 480, 6), CaptureQuality::sharp, 1.0);
    ASSERT_TRUE(JpegStrips::read(ours));

    // Changes only the two length bytes after the marker and leaves the segment's content in
    // place, so a reader that trusts the length looks for the next marker in the wrong spot. The
    // offset is 0 when the segment is absent, which the check reports.
    auto withLength = [&](std::uint8_t marker, std::uint16_t length) {
        Bytes file = plain;
        const std::size_t at = jpegfiles::segment(file, marker);
        EXPECT_NE(at, 0u) << int(marker);
        be::putU16(&file[at + 2], length);
        return file;
    };
    auto lengthOf = [&](std::uint8_t marker) { return be::readU16(&plain[jpegfiles::segment(plain, marker) + 2]); };
    // `into` counts from the marker's 0xFF, so 0 keeps just what comes before the segment.
    auto cutInside = [&](std::uint8_t marker, std::size_t into) {
        return Bytes(plain.begin(), plain.begin() + long(jpegfiles::segment(plain, marker) + into));
    };
    const std::uint8_t dqt = 0xDB, dht = 0xC4, sof = 0xC0, sos = 0xDA;
    struct Case {
        const char* name;
        Bytes file;
    };
    // A segment length counts its own two bytes, so 2 means an empty segment and 0xFFFF reaches
    // past the end of this small file. The SOF cut at 9 keeps marker, length, precision, height
    // and width (2 + 2 + 1 + 2 + 2 bytes): the size can be read, but the component list is gone.
    const Case cases[] = {
        {"DQT length 2", withLength(dqt, 2)},
        {"DQT length one short", withLength(dqt, std::uint16_t(lengthOf(dqt) - 1))},
        {"DQT length past the end", withLength(dqt, 0xFFFF)},
        {"DHT length 2", withLength(dht, 2)},
        {"DHT length one short", withLength(dht, std::uint16_t(lengthOf(dht) - 1))},
        {"DHT length past the end", withLength(dht, 0xFFFF)},
        {"SOF length 3", withLength(sof, 3)},
        {"cut after the start of image", cutInside(dqt, 0)},
        {"cut inside DQT", cutInside(dqt, 20)},
        {"cut inside DHT", cutInside(dht, 12)},
        {"cut inside SOF", cutInside(sof, 9)},
        {"cut inside the scan header", cutInside(sos, 6)},
    };
    // Each damaged file is followed by both kinds of good file, because the whole-file path and
    // the two-part path could each be left in a bad state.
    for (const Bytes* good : {&plain, &ours}) {
        const auto expected = jpegfiles::decodeWhole(*good);
        ASSERT_TRUE(expected);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (good == &plain ? ", then a plain file" : ", then one of ours"));
            LiveVideoDecoder decoder;
            EXPECT_EQ(decodeOutcome(decoder, c.file), Outcome::invalid);
            // Round 0 decodes straight after the error, round 1 after a success.
            for (int round = 0; round < 2; ++round) {
                std::optional<VideoFrame> image;
                // If decode throws, `image` stays empty and the next check fails cleanly instead
                // of reading a missing picture.
                EXPECT_NO_THROW(image = decoder.decode(*good));
                EXPECT_TRUE(image && jpegfiles::samePixels(*image, *expected)) << "round " << round;
            }
        }
    }
}

// A short stream: keyframe, P, P, requested keyframe, P.
std::vector<Bytes> stream(int width, int height, int first = 0) {
    // A new encoder for each call makes every stream independent and lets it open with a keyframe.
    // `first` shifts the synthetic pictures, so that two streams can show different content.
    H264LiveEncoder encoder;
    std::vector<Bytes> payloads;
    for (int i = 0; i < 5; ++i) {
        // The request has to come before the encode call it is meant to affect, which makes
        // payload 3 the keyframe.
        if (i == 3) encoder.requestKeyframe();
        payloads.push_back(*encoder.encode(syntheticFrame(width, height, first + i), i / 25.0, CaptureQuality::sharp, 1.0));
    }
    // The tests below pick payloads by index and depend on this pattern, so it is checked here.
    EXPECT_TRUE(H264VideoPacket::isKeyframe(payloads[0]));
    EXPECT_FALSE(H264VideoPacket::isKeyframe(payloads[1]));
    EXPECT_TRUE(H264VideoPacket::isKeyframe(payloads[3]));
    return payloads;
}

TEST(LiveVideoDecoder, WaitsForAKeyframe) {
    const auto payloads = stream(320, 240);
    LiveVideoDecoder decoder;
    // Payloads 1 and 2 build on keyframe 0, which this decoder has not seen. That is an ordinary
    // wait, so the outcome is none and not a refusal.
    EXPECT_EQ(decodeOutcome(decoder, payloads[1]), Outcome::none);
    EXPECT_EQ(decodeOutcome(decoder, payloads[2]), Outcome::none);
    EXPECT_TRUE(decoder.needsKeyframe());
    EXPECT_EQ(decodeOutcome(decoder, payloads[3]), Outcome::image);
    EXPECT_EQ(decodeOutcome(decoder, payloads[4]), Outcome::image);
    EXPECT_FALSE(decoder.needsKeyframe());

    // A JPEG in between leaves the H.264 state alone.
    EXPECT_EQ(decodeOutcome(decoder, jpegOf(32, 32)), Outcome::image);
    EXPECT_FALSE(decoder.needsKeyframe());

    // Payload 4 decoded a moment ago, because keyframe 3 came before it. After the reset the same
    // bytes give nothing until a keyframe arrives.
    decoder.reset();
    EXPECT_EQ(decodeOutcome(decoder, payloads[4]), Outcome::none);
    EXPECT_EQ(decodeOutcome(decoder, payloads[0]), Outcome::image);
    EXPECT_EQ(decodeOutcome(decoder, payloads[1]), Outcome::image);
    EXPECT_EQ(decodeOutcome(decoder, payloads[2]), Outcome::image);

    // New parameter sets (another encoder, another size) rebuild the codec.
    const auto other = stream(352, 288, 9);
    // The decoder was running, but on the other stream's parameter sets, so a non-keyframe of the
    // new stream cannot continue it.
    EXPECT_EQ(decodeOutcome(decoder, other[1]), Outcome::none);
    EXPECT_EQ(decodeOutcome(decoder, other[3]), Outcome::image);
    const auto image = decoder.decode(other[4]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 352);
}

TEST(LiveVideoDecoder, HeaderSizeMustMatchTheParameterSets) {
    const auto payloads = stream(640, 360);
    Bytes lying = payloads[0];
    // The packet header holds the width at byte 5 and the height at byte 7. It now claims 320x180
    // while the parameter sets still describe 640x360.
    be::putU16(&lying[5], 320);
    be::putU16(&lying[7], 180);
    LiveVideoDecoder decoder;
    EXPECT_EQ(decodeOutcome(decoder, lying), Outcome::invalid);
    EXPECT_TRUE(decoder.needsKeyframe());
    EXPECT_EQ(decodeOutcome(decoder, payloads[0]), Outcome::image);
    // Also once a codec runs on exactly these parameter sets.
    Bytes lyingLater = payloads[1];
    // Just two pixels more than the true width of 640, and in a payload that is not a keyframe:
    // the comparison is exact and also made in mid-stream.
    be::putU16(&lyingLater[5], 642);
    EXPECT_EQ(decodeOutcome(decoder, lyingLater), Outcome::invalid);
    EXPECT_EQ(decodeOutcome(decoder, payloads[1]), Outcome::none);  // waits for a keyframe again

    // A sample that carries its own parameter sets for another size may not
    // change the picture behind the header's back.
    const auto small = stream(320, 180);
    const H264VideoPacket outer = H264VideoPacket::parse(payloads[0]);
    const H264VideoPacket inner = H264VideoPacket::parse(small[0]);
    Bytes sample;
    // Puts the 320x180 parameter sets in front of that stream's own keyframe data, each behind a
    // four-byte length like the other units of a sample.
    for (const Bytes* unit : {&inner.sps, &inner.pps}) {
        be::appendU32(sample, std::uint32_t(unit->size()));
        sample.insert(sample.end(), unit->begin(), unit->end());
    }
    sample.insert(sample.end(), inner.sample.begin(), inner.sample.end());
    // The header and the packet's own parameter sets agree on 640x360, so the conflict lies only
    // inside the sample.
    const auto smuggled = H264VideoPacket::make(sample, outer.sps, outer.pps, true, 640, 360);
    ASSERT_TRUE(smuggled);
    LiveVideoDecoder second;
    EXPECT_EQ(decodeOutcome(second, payloads[0]), Outcome::image);
    // Either a refusal or no picture will do; what must not appear is an image.
    const Outcome outcome = decodeOutcome(second, *smuggled);
    EXPECT_NE(outcome, Outcome::image);
}

TEST(LiveVideoDecoder, TruncatedPayloadsAreRefused) {
    const auto payloads = stream(320, 240);
    const H264VideoPacket packet = H264VideoPacket::parse(payloads[0]);
    // The sample is the last part of the payload, so its start follows from the two sizes.
    const std::size_t sampleStart = payloads[0].size() - packet.sample.size();
    // Cuts inside the header and inside the first NAL unit.
    for (std::size_t cut : {std::size_t(3), std::size_t(12), std::size_t(13), sampleStart, sampleStart + 2,
                            sampleStart + 4, sampleStart + 5, payloads[0].size() - 1}) {
        // From sampleStart on, the cuts leave an empty sample, half of the four-byte unit length,
        // a length with no unit, one byte of the unit, and a payload lacking its last byte. A new
        // decoder for each cut keeps one refusal from influencing the next.
        LiveVideoDecoder decoder;
        EXPECT_EQ(decodeOutcome(decoder, ByteView(payloads[0]).first(cut)), Outcome::invalid) << cut;
    }
}

// Moving pictures for another peer's encoder.
std::vector<VideoFrame> movingFrames(int width, int height, int count) {
    std::vector<VideoFrame> frames;
    for (int i = 0; i < count; ++i) frames.push_back(syntheticFrame(width, height, 3 * i));
    return frames;
}

// Every picture the decoder gives for `payloads`, in order.
std::vector<VideoFrame> decodeStream(LiveVideoDecoder& decoder, const std::vector<Bytes>& payloads) {
    std::vector<VideoFrame> pictures;
    for (const Bytes& payload : payloads) {
        // One payload can complete no picture, one or several, since reordered pictures wait for
        // later payloads. A throw leaves this list empty and the loop goes on, so the loss also
        // shows up in the number of pictures.
        std::vector<VideoFrame> completed;
        EXPECT_NO_THROW(completed = decoder.decodeAll(payload));
        pictures.insert(pictures.end(), completed.begin(), completed.end());
    }
    return pictures;
}

// `pictures`, then those the decoder still holds back.
std::vector<VideoFrame> withHeld(LiveVideoDecoder& decoder, std::vector<VideoFrame> pictures) {
    // Draining ends the stream: afterwards the decoder asks for a keyframe. Call this only once
    // all payloads of the stream are in.
    const auto held = decoder.drain();
    pictures.insert(pictures.end(), held.begin(), held.end());
    return pictures;
}

// A stream from ffmpeg: what it is, and the output options that make it.
struct FfmpegCase {
    const char* name;
    const char* options;
};

// Pictures are compared by position, so a wrong order fails as well as a wrong picture. The count
// is checked first because the loop indexes both lists. A floor is used instead of equality to
// tolerate small rounding differences; with a peak value of 255, 45 dB is a root mean square error
// of about 1.4.
void expectSamePictures(const std::vector<VideoFrame>& pictures, const std::vector<VideoFrame>& reference,
                        double floorDb) {
    ASSERT_EQ(pictures.size(), reference.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i].width, reference[i].width) << i;
        ASSERT_EQ(pictures[i].height, reference[i].height) << i;
        EXPECT_GE(synthetic::psnr(pictures[i], reference[i]), floorDb) << "picture " << i;
    }
}

TEST(LiveVideoDecoder, ReorderedStreamsOfOtherEncodersDecodeAsFfmpegDecodesThem) {
    if (!ffmpegstreams::available("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // 30 frames with a keyframe every 12: keyframes in the middle of reordered groups.
    const FfmpegCase cases[] = {
        {"x264 defaults", "-g 12"},
        {"one B-frame, no pyramid", "-g 12 -bf 1 -x264-params b-pyramid=none"},
        {"five B-frames, four slices", "-g 12 -bf 5 -x264-params sliced-threads=1:slices=4"},
        {"no B-frames", "-g 12 -bf 0"},
    };
    const int width = 320, height = 240, count = 30;
    const auto frames = movingFrames(width, height, count);
    std::vector<Bytes> previousPayloads;
    std::vector<VideoFrame> previousReference;
    for (const FfmpegCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = ffmpegstreams::encode(frames, c.options);
        const auto payloads = ffmpegstreams::payloads(stream, width, height);
        // One payload per frame, in the order the encoder wrote them, which with B-frames is not
        // the order of display.
        ASSERT_EQ(payloads.size(), std::size_t(count));
        const auto reference = ffmpegstreams::decode(stream, width, height);
        ASSERT_EQ(reference.size(), std::size_t(count));

        LiveVideoDecoder decoder;
        auto pictures = decodeStream(decoder, payloads);
        // No frame counts as lost while the stream fills its reordering delay.
        EXPECT_FALSE(decoder.needsKeyframe());
        pictures = withHeld(decoder, std::move(pictures));
        EXPECT_TRUE(decoder.needsKeyframe());
        expectSamePictures(pictures, reference, 45);
        // Held pictures are handed out once; a second drain has nothing left to give.
        EXPECT_TRUE(decoder.drain().empty());

        // After the previous stream: its held pictures come out when these
        // parameter sets replace its own.
        if (!previousPayloads.empty()) {
            // There is no drain between the two streams, so pictures still held from the first
            // must come out while the second is fed. The result has to be 30 + 30 = 60 pictures
            // with the first stream's in front. The first case has no predecessor and skips this.
            LiveVideoDecoder chained;
            auto both = decodeStream(chained, previousPayloads);
            const auto second = decodeStream(chained, payloads);
            both.insert(both.end(), second.begin(), second.end());
            both = withHeld(chained, std::move(both));
            auto expected = previousReference;
            expected.insert(expected.end(), reference.begin(), reference.end());
            expectSamePictures(both, expected, 45);
        }
        previousPayloads = payloads;
        previousReference = reference;
    }
}

TEST(LiveVideoDecoder, StreamsConvertWithTheirOwnColourMatrixAndRange) {
    if (!ffmpegstreams::available("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const FfmpegCase cases[] = {
        {"BT.2020", "-colorspace bt2020nc -color_primaries bt2020 -color_trc bt2020-10"},
        {"BT.2020 full range", "-colorspace bt2020nc -color_primaries bt2020 -color_trc bt2020-10 -color_range pc"},
        {"BT.709", "-colorspace bt709 -color_primaries bt709 -color_trc bt709"},
        {"BT.709 full range", "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range pc"},
        {"SMPTE 170M", "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m"},
        {"SMPTE 240M", "-colorspace smpte240m -color_primaries smpte240m -color_trc smpte240m"},
        {"FCC", "-colorspace fcc"},
        {"untagged", ""},
    };
    const int width = 320, height = 240;
    const auto frames = movingFrames(width, height, 4);
    for (const FfmpegCase& c : cases) {
        SCOPED_TRACE(c.name);
        // B-frames are switched off so that reordering plays no part and a mismatch points to the
        // colour conversion.
        const Bytes stream = ffmpegstreams::encode(frames, std::string("-bf 0 ") + c.options);
        LiveVideoDecoder decoder;
        // The inner call feeds every payload before withHeld starts draining, so the decoder is
        // not ended early.
        const auto pictures = withHeld(decoder, decodeStream(decoder, ffmpegstreams::payloads(stream, width, height)));
        // The reference is ffmpeg's own conversion of the same stream, so the untagged case also
        // checks that both assume the same default matrix and range.
        expectSamePictures(pictures, ffmpegstreams::decode(stream, width, height), 45);
    }
}

TEST(LiveVideoDecoder, DamagedPayloadsNeverCrashOrShowUnrecoveredPictures) {
    const auto payloads = stream(160, 96);
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 random(11);
    int refused = 0, lost = 0;
    for (int round = 0; round < 150; ++round) {
        LiveVideoDecoder decoder;
        // Even rounds damage the opening keyframe, odd rounds the requested one.
        Bytes damaged = payloads[round % 2 == 0 ? 0 : 3];
        // One to eight changes. Each XORs a byte with a value from 1 to 255, so it does alter that
        // byte, though a later change to the same byte can undo it.
        const int flips = 1 + int(random() % 8);
        for (int f = 0; f < flips; ++f) {
            // Header, parameter sets or sample alike.
            damaged[random() % damaged.size()] ^= std::uint8_t(1 + random() % 255);
        }
        const Outcome outcome = decodeOutcome(decoder, damaged);
        refused += outcome == Outcome::invalid;
        lost += outcome == Outcome::none;
        // A picture that is silently dropped must leave the decoder asking for a keyframe, or the
        // stream would stay dark. An image is also accepted, since some damage still decodes.
        if (outcome == Outcome::none) {
            EXPECT_TRUE(decoder.needsKeyframe());
        }
        // Whatever happened, a clean keyframe recovers the decoder.
        EXPECT_EQ(decodeOutcome(decoder, payloads[3]), Outcome::image);
    }
    // Guards the test itself: if no round were refused or lost, the damage would not be reaching
    // anything that matters.
    EXPECT_GT(refused + lost, 0);
}

}  // namespace
}  // namespace tessam
