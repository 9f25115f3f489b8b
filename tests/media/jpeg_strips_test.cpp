/*
 * Checks that JpegStrips cuts a JPEG at its restart markers into parts that are complete JPEG
 * files and together decode to the same picture. Files come from LiveVideoEncoder and from
 * TurboJPEG with various restart settings; groupings chooses where to cut, and
 * expectPartsMatchWhole writes, inspects and decodes each part into one shared frame. The last
 * test damages a readable file in many single ways and expects read to give no result for each.
 */
#include <gtest/gtest.h>

#include <string>

#include "jpeg_test_files.h"
#include "media/jpeg_strips.h"
#include "media/live_video_encoder.h"
#include "synthetic_frames.h"

namespace tessam {
namespace {

using jpegfiles::decodeInto;
using jpegfiles::decodeWhole;
using jpegfiles::restartMarkers;
using jpegfiles::samePixels;
using jpegfiles::segment;
using synthetic::syntheticFrame;

// A failed encode is recorded as a test failure and gives empty bytes, so the caller's own checks
// stop it before any cutting.
Bytes encoded(CaptureQuality quality, int width, int height) {
    LiveVideoEncoder encoder;
    auto file = encoder.encode(syntheticFrame(width, height, 1), quality, 1.0);
    EXPECT_TRUE(file) << width << "x" << height;
    return file ? *file : Bytes{};
}

// A 4:2:0 file written by TurboJPEG itself (see jpegfiles::turboJpegFile),
// with restart markers whenever `restart` is given.
template <typename... Options>
Bytes turboJpegFile(const VideoFrame& frame, const char* restart, Options... options) {
    Bytes file = jpegfiles::turboJpegFile(frame, restart, options...);
    EXPECT_FALSE(file.empty());
    // Looks for a restart interval segment (marker 0xDD), which must be there exactly when a
    // restart setting was asked for. Without this check a setting that had no effect would make
    // the tests below work on the wrong kind of file.
    EXPECT_EQ(segment(file, 0xDD) != 0, restart != nullptr) << "TJ_RESTART was not applied";
    return file;
}

// Decodes the file part by part along `bounds` (interval numbers, first 0,
// last intervals()) and expects every part to be a well-formed file and the
// whole picture to equal the file decoded in one go.
void expectPartsMatchWhole(const Bytes& file, const JpegStrips& strips, const std::vector<int>& bounds) {
    const auto whole = decodeWhole(file);
    ASSERT_TRUE(whole);
    // The parts are decoded straight into their rows of this frame, so a part placed wrongly shows
    // up in the final pixel comparison.
    VideoFrame assembled = VideoFrame::allocate(whole->width, whole->height);
    int nextRow = 0;
    Bytes part;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const int first = bounds[i], end = bounds[i + 1];
        SCOPED_TRACE("intervals " + std::to_string(first) + ".." + std::to_string(end));
        const JpegStrips::Strip strip = strips.write(first, end, part);
        // Parts must follow each other without gap or overlap, and an interval's number times
        // intervalRows must give its first pixel row.
        EXPECT_EQ(strip.firstRow, nextRow);
        EXPECT_EQ(strip.firstRow, first * strips.intervalRows());
        ASSERT_GT(strip.rows, 0);
        // Has to hold before decodeInto runs, because that call writes strip.rows rows into the
        // assembled frame. The last part may be shorter than its intervals suggest, as the picture
        // height need not be a multiple of the MCU height.
        ASSERT_LE(strip.firstRow + strip.rows, whole->height);
        nextRow = strip.firstRow + strip.rows;

        const auto partHeader = jpegfiles::header(part);
        ASSERT_TRUE(partHeader);
        // A part keeps the full width, but its header must state its own number of rows.
        EXPECT_EQ(partHeader->width, whole->width);
        EXPECT_EQ(partHeader->height, strip.rows);
        // A part of several intervals is a file with restart markers from RST0 again.
        const auto again = JpegStrips::read(part);
        // A part of one interval has no restart marker left to cut at, so read must refuse it;
        // from two intervals on it can be cut again.
        EXPECT_EQ(again.has_value(), end - first >= 2);
        if (again) {
            EXPECT_EQ(again->intervals(), end - first);
            EXPECT_EQ(again->height(), strip.rows);
        }
        ASSERT_TRUE(decodeInto(part, assembled.row(strip.firstRow), assembled.width, assembled.stride, strip.rows));
    }
    // Catches missing rows at the bottom, which the checks on each part would not notice.
    EXPECT_EQ(nextRow, whole->height);
    EXPECT_TRUE(samePixels(assembled, *whole));
}

// Two halves, every interval alone, and groups of nine from interval 3 (so
// parts renumber markers that wrap past RST7).
std::vector<std::vector<int>> groupings(int intervals) {
    std::vector<int> halves = {0, intervals / 2, intervals};
    std::vector<int> single, nines = {0};
    for (int i = 0; i <= intervals; ++i) single.push_back(i);
    // The min keeps the first cut inside short files: with two intervals it falls at 1 instead of
    // 3.
    for (int i = std::min(3, intervals - 1); i < intervals; i += 9) nines.push_back(i);
    nines.push_back(intervals);
    return {halves, single, nines};
}

TEST(JpegStrips, OurFilesCutIntoPartsThatDecodeToTheSamePicture) {
    const jpegfiles::Picture cases[] = {
        {CaptureQuality::fluid, 1920, 1080},   {CaptureQuality::balanced, 1920, 1080},
        {CaptureQuality::sharp, 1920, 1080},   {CaptureQuality::turbo, 1920, 1080},
        {CaptureQuality::fluid, 1, 1},         {CaptureQuality::turbo, 1, 1},
        {CaptureQuality::fluid, 17, 9},        {CaptureQuality::turbo, 17, 9},
        {CaptureQuality::balanced, 16, 17},    {CaptureQuality::fluid, 1919, 1081},
        {CaptureQuality::turbo, 1919, 1081},   {CaptureQuality::fluid, 1920, 4096},
        {CaptureQuality::turbo, 600, 1201},    {CaptureQuality::fluid, 333, 257},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label());
        const Bytes file = encoded(c.quality, c.width, c.height);
        const auto header = jpegfiles::header(file);
        ASSERT_TRUE(header);
        // A restart marker after every MCU row.
        const int mcuRows = (header->height + header->mcuHeight - 1) / header->mcuHeight;
        EXPECT_EQ(restartMarkers(file).size(), std::size_t(mcuRows - 1));

        const auto strips = JpegStrips::read(file);
        // Pictures of a single MCU row, such as 1 x 1, have nothing to cut and must give no
        // result; they skip the remaining checks.
        ASSERT_EQ(strips.has_value(), mcuRows >= 2);
        if (!strips) continue;
        EXPECT_EQ(strips->width(), header->width);
        EXPECT_EQ(strips->height(), header->height);
        EXPECT_EQ(strips->intervals(), mcuRows);
        EXPECT_EQ(strips->intervalRows(), header->mcuHeight);
        // The same address shows that strips refers to the caller's bytes instead of a copy, so
        // file has to outlive it.
        EXPECT_EQ(strips->file().data(), file.data());
        for (const auto& bounds : groupings(strips->intervals())) expectPartsMatchWhole(file, *strips, bounds);
    }
}

TEST(JpegStrips, OtherEncodersFilesWithWholeRowIntervals) {
    const VideoFrame frame = syntheticFrame(200, 150, 3);  // 10 MCU rows of 13 MCUs
    struct Case {
        const char* name;
        Bytes file;
        int intervals;
        int intervalRows;
    };
    // A plain number counts MCU rows and a B suffix counts MCUs, so 26B is two rows of 13. With
    // three rows per interval, ten rows give 3 + 3 + 3 + 1, and the last interval holds only 150 -
    // 144 = 6 pixel rows.
    const Case cases[] = {
        {"every two rows", turboJpegFile(frame, "2"), 5, 32},
        {"every three rows, shorter last interval", turboJpegFile(frame, "3"), 4, 48},
        {"every 26 MCUs, optimised tables", turboJpegFile(frame, "26B", 0, false, true), 5, 32},
        {"one row, a fill byte before a marker", {}, 10, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        // The empty entry in the table stands for a file made here, because the place to insert
        // can only be found once the file exists.
        if (file.empty()) {
            file = turboJpegFile(frame, "1");
            const auto markers = restartMarkers(file);
            ASSERT_EQ(markers.size(), 9u);
            // JPEG allows extra 0xFF bytes in front of a marker. They must neither hide the fifth
            // marker nor change the interval count.
            file.insert(file.begin() + std::ptrdiff_t(markers[4]), {0xFF, 0xFF});
        }
        ASSERT_NE(segment(file, 0xDD), 0u);
        const auto strips = JpegStrips::read(file);
        ASSERT_TRUE(strips);
        EXPECT_EQ(strips->intervals(), c.intervals);
        EXPECT_EQ(strips->intervalRows(), c.intervalRows);
        for (const auto& bounds : groupings(strips->intervals())) expectPartsMatchWhole(file, *strips, bounds);
    }
}

TEST(JpegStrips, AnythingUnusualGivesNoParts) {
    // 96 × 80 in 4:2:0: six MCUs a row, five rows, four restart markers.
    const VideoFrame frame = syntheticFrame(96, 80, 2);
    LiveVideoEncoder encoder;
    // This file must be readable as it is; otherwise the refusals below would say nothing about
    // the changes made to it.
    const Bytes base = *encoder.encode(frame, CaptureQuality::fluid, 1.0);
    ASSERT_TRUE(JpegStrips::read(base));
    const auto rst = restartMarkers(base);
    ASSERT_EQ(rst.size(), 4u);
    // These are offsets of the 0xFF that opens each segment, with 0 meaning not found. The
    // two-byte length is at + 2 and the contents start at + 4, so in the frame header precision is
    // at + 4, height at + 5, width at + 7 and the component count at + 9.
    const std::size_t dri = segment(base, 0xDD), sof = segment(base, 0xC0), dqt = segment(base, 0xDB);
    // Start of the coded data, right behind the scan header. Counting back, the last byte is the
    // successive approximation, the one before it the end of the spectrum, and the ids of the
    // first two components are at - 9 and - 7.
    const std::size_t scan = jpegfiles::entropyStart(base);
    ASSERT_NE(dri, 0u);
    ASSERT_NE(sof, 0u);
    ASSERT_NE(dqt, 0u);
    ASSERT_NE(scan, 0u);
    ASSERT_EQ(base[sof + 9], 3);  // three components

    // Works on a copy, so the changes don't add up and the offsets taken from base stay right for
    // each case.
    auto changed = [&](auto change) {
        Bytes file = base;
        change(file);
        return file;
    };
    // Rewrites only the declared interval and leaves the data alone. A row has six MCUs, so 3 is
    // half a row, and 12 claims two rows while the markers still come after each one.
    auto interval = [&](std::uint16_t mcus) { return changed([&](Bytes& f) { be::putU16(&f[dri + 4], mcus); }); };

    struct Case {
        const char* name;
        Bytes file;
    };
    // Several cases isolate one rule. The extra marker 0xD4 is the correct next number after D0 to
    // D3, so only the count is wrong. Sampling 0x44 means 4 * 4 = 16 blocks for one component,
    // where JPEG allows ten for a whole MCU.
    const Case cases[] = {
        {"no restart markers", turboJpegFile(frame, nullptr)},
        {"restart every 7 MCUs", turboJpegFile(frame, "7B")},
        {"only one interval", turboJpegFile(frame, "5")},
        {"progressive", turboJpegFile(frame, nullptr, TJFLAG_PROGRESSIVE)},
        {"progressive with restart markers", turboJpegFile(frame, "1", TJFLAG_PROGRESSIVE)},
        {"arithmetic coding", turboJpegFile(frame, "1", 0, true)},
        {"interval of half a row", interval(3)},
        {"interval of two rows over one-row data", interval(12)},
        {"interval 0 with markers in the data", interval(0)},
        {"markers out of order", changed([&](Bytes& f) { std::swap(f[rst[0] + 1], f[rst[1] + 1]); })},
        {"markers counted from RST1", changed([&](Bytes& f) {
             // The numbers still rise by one, D1 to D4, so only the starting number is wrong; the
             // first marker has to be RST0.
             for (std::size_t i = 0; i < rst.size(); ++i) f[rst[i] + 1] = std::uint8_t(0xD1 + i);
         })},
        {"a marker missing", changed([&](Bytes& f) { f.erase(f.begin() + long(rst[2]), f.begin() + long(rst[2]) + 2); })},
        {"an extra marker", changed([&](Bytes& f) { f.insert(f.end() - 2, {0xFF, 0xD4}); })},
        {"no end marker", changed([&](Bytes& f) { f.resize(f.size() - 2); })},
        {"cut inside the data", changed([&](Bytes& f) { f.resize((rst[1] + rst[2]) / 2); })},
        {"cut inside the headers", changed([&](Bytes& f) { f.resize(scan - 3); })},
        {"trailing garbage", changed([&](Bytes& f) { f.push_back(0); })},
        {"a second end marker", changed([&](Bytes& f) { f.insert(f.end(), {0xFF, 0xD9}); })},
        {"another marker in the data", changed([&](Bytes& f) { f.insert(f.begin() + long(rst[1]), {0xFF, 0xC4}); })},
        {"12-bit samples", changed([&](Bytes& f) { f[sof + 4] = 12; })},
        {"height left to a DNL segment", changed([&](Bytes& f) { be::putU16(&f[sof + 5], 0); })},
        {"width 0", changed([&](Bytes& f) { be::putU16(&f[sof + 7], 0); })},
        {"lossless frame type", changed([&](Bytes& f) { f[sof + 1] = 0xC3; })},
        {"two frame headers", changed([&](Bytes& f) {
             // A segment's length counts its own two bytes but not the marker, hence the extra 2
             // to copy the whole header.
             const Bytes header(f.begin() + long(sof), f.begin() + long(sof) + 2 + be::readU16(&f[sof + 2]));
             f.insert(f.begin() + long(sof), header.begin(), header.end());
         })},
        {"component count disagrees with the length", changed([&](Bytes& f) { f[sof + 9] = 2; })},
        {"sampling factor 0", changed([&](Bytes& f) { f[sof + 11] = 0x02; })},
        {"repeated component id", changed([&](Bytes& f) { f[sof + 13] = f[sof + 10]; })},
        {"too many blocks per MCU", changed([&](Bytes& f) { f[sof + 11] = 0x44; })},
        {"scan of part of the spectrum", changed([&](Bytes& f) { f[scan - 2] = 5; })},
        {"successive approximation", changed([&](Bytes& f) { f[scan - 1] = 0x10; })},
        {"scan components in another order", changed([&](Bytes& f) { std::swap(f[scan - 9], f[scan - 7]); })},
        {"segment longer than the file", changed([&](Bytes& f) { be::putU16(&f[dqt + 2], 0xFFFF); })},
        {"segment length 1", changed([&](Bytes& f) { be::putU16(&f[dqt + 2], 1); })},
        {"stray byte between segments", changed([&](Bytes& f) { f.insert(f.begin() + long(dqt), 0x00); })},
        {"start marker only", Bytes{0xFF, 0xD8}},
        {"not a JPEG", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) EXPECT_FALSE(JpegStrips::read(c.file)) << c.name;
}

}  // namespace
}  // namespace tessam
