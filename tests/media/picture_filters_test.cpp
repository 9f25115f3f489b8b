/*
 * Checks the per-pixel work on video frames: grey and contrast filtering, conversion to I420, and
 * the worker that splits a range of rows into pieces. Pixels are four bytes, blue, green and red
 * first, and the filters take solid frames whose results can be worked out by hand. Grey and I420
 * work on a range of rows, the kind of range the worker hands out. Its pieces start on multiples
 * of a step, so a step of 2 keeps the row pairs of I420 chroma together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "media/color_controls.h"
#include "media/i420_converter.h"
#include "media/split_worker.h"

namespace tessam {
namespace {

// The fourth byte gets an odd value so that a test can see whether a filter leaves it alone.
VideoFrame solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    VideoFrame frame = VideoFrame::allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = frame.row(y) + 4 * x;
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 0x7F;
        }
    return frame;
}

TEST(ColorControls, ContrastIsMadeSafe) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Finite values are clamped to 0.8…1.5. Infinity does not go to the nearer end but, like NaN,
    // to the neutral 1.0.
    const std::pair<double, double> cases[] = {{0.5, 0.8}, {0.8, 0.8}, {1.2, 1.2}, {1.5, 1.5},
                                               {2.0, 1.5}, {nan, 1.0}, {inf, 1.0}, {-inf, 1.0}};
    for (auto [in, out] : cases) EXPECT_EQ(ColorControls::safeContrast(in), out) << in;
}

TEST(ColorControls, GreyLumaThroughTheContrastCurve) {
    struct Case {
        std::uint8_t b, g, r;
        double contrast;
        int full;     // 0…255
        int limited;  // 16…235
    };
    // Luma comes first, then the curve. Green weighs 0.7152, so 255 gives 182. Grey 40 at 0.8
    // gives (40/255 − 0.5) · 0.8 + 0.5 = 0.225, which is 58 in full range.
    const Case cases[] = {
        {255, 255, 255, 1.0, 255, 235}, {0, 0, 0, 1.0, 0, 16},     {0, 255, 0, 1.0, 182, 172},
        {0, 0, 255, 1.0, 54, 62},       {255, 0, 0, 1.0, 19, 32},  {128, 128, 128, 1.5, 128, 126},
        {200, 200, 200, 1.5, 236, 218}, {40, 40, 40, 0.8, 58, 66}, {255, 255, 255, 1.5, 255, 235},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.b) << "," << int(c.g) << "," << int(c.r) << " × " << c.contrast);
        const VideoFrame frame = solid(6, 4, c.b, c.g, c.r);
        const ColorControls filter(c.contrast);
        std::vector<std::uint8_t> grey(6 * 4, 1);
        filter.grey(frame, 0, 4, 6, grey.data(), 6);
        EXPECT_NEAR(grey[0], c.full, 1);
        EXPECT_EQ(grey[0], grey[23]);
        // Rows 1 and 2, four columns wide. Output keeps the frame's row numbers, so grey[6] is the
        // start of row 1, and row 0 still holds the values of the first pass.
        filter.grey(frame, 1, 3, 4, grey.data(), 6, ColorControls::Range::limited);
        EXPECT_NEAR(grey[6], c.limited, 1);
        EXPECT_EQ(grey[5], grey[0]);  // outside the asked columns: untouched
    }
}

TEST(ColorControls, ContrastAloneKeepsColour) {
    const VideoFrame frame = solid(3, 2, 40, 128, 230);
    // Const covers the handle and not the pixels, which applyContrast writes.
    const VideoFrame out = VideoFrame::allocate(3, 2);
    ColorControls(1.5).applyContrast(frame, out);
    const std::uint8_t* p = out.row(1) + 8;
    EXPECT_NEAR(p[0], 0, 1);    // (40/255 − 0.5) · 1.5 + 0.5 → below 0
    EXPECT_NEAR(p[1], 128, 1);  // mid-grey stays
    EXPECT_NEAR(p[2], 255, 1);  // clamped at the top
    EXPECT_EQ(p[3], 0x7F);
    ColorControls(1.0).applyContrast(frame, frame);  // in place, identity
    EXPECT_EQ(frame.row(0)[0], 40);
    EXPECT_EQ(frame.row(0)[2], 230);
}

TEST(I420Converter, PrimariesAndChromaAverages) {
    struct Case {
        std::uint8_t b, g, r;
        int y, u, v;
    };
    // These weights differ from those of the grey filter: pure green has luma 145 here but 172 in
    // limited grey, so expected values cannot be shared between the two.
    const Case cases[] = {
        {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},   {0, 0, 255, 82, 90, 240},
        {0, 255, 0, 145, 54, 34},       {255, 0, 0, 41, 240, 110}, {128, 128, 128, 126, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.b) << "," << int(c.g) << "," << int(c.r));
        const VideoFrame frame = solid(4, 4, c.b, c.g, c.r);
        // Chroma has half the width and half the height: a 4 × 4 frame needs 16 luma bytes and 4
        // for each chroma plane.
        std::vector<std::uint8_t> y(16), u(4), v(4);
        I420Converter::convert(frame, 4, 0, 4, {y.data(), 4, u.data(), 2, v.data(), 2});
        EXPECT_NEAR(y[5], c.y, 1);
        EXPECT_NEAR(u[3], c.u, 1);
        EXPECT_NEAR(v[3], c.v, 1);
    }
    // A 2 × 2 block of black and white averages to mid-grey chroma, luma stays sharp.
    VideoFrame checker = solid(2, 2, 0, 0, 0);
    // Whitens pixels 0 and 3, the diagonal of the block, three colour bytes each.
    for (int i : {0, 3}) std::fill_n(checker.row(i / 2) + 4 * (i % 2), 3, 255);
    std::uint8_t y[4], u, v;
    I420Converter::convert(checker, 2, 0, 2, {y, 2, &u, 1, &v, 1});
    EXPECT_EQ(y[0], 235);
    EXPECT_EQ(y[1], 16);
    EXPECT_EQ(y[2], 16);
    EXPECT_EQ(y[3], 235);
    EXPECT_NEAR(u, 128, 1);
    EXPECT_NEAR(v, 128, 1);
}

TEST(SplitWorker, EveryRowExactlyOnce) {
    SplitWorker worker;
    // Includes an empty range, a single row, and 4 to 101, whose 97 rows are not a multiple of the
    // step.
    for (auto [begin, end, step] : {std::tuple{0, 1080, 2}, {0, 2, 2}, {10, 11, 1}, {0, 0, 2}, {4, 101, 4}}) {
        // Atomic, since pieces may run at the same time. The extra slot catches a piece that runs
        // past the end.
        std::vector<std::atomic<int>> seen(std::size_t(end) + 1);
        worker.run(begin, end, step, [&, begin = begin, step = step](int first, int last) {
            EXPECT_EQ((first - begin) % step, 0);
            for (int row = first; row < last; ++row) seen[std::size_t(row)]++;
        });
        // The counts are read as soon as run returns, so it must not return before all pieces are
        // done.
        for (int row = 0; row <= end; ++row)
            EXPECT_EQ(seen[std::size_t(row)].load(), row >= begin && row < end ? 1 : 0) << row;
    }
}

}  // namespace
}  // namespace tessam
