/*
 * Replays short scripts of added and subtracted rectangles on a region and checks the outcome in
 * two ways. The reported area is compared with the number given in the case, and coverage is
 * compared pixel by pixel with a replay of the same steps. The pixel scan also fails when two of
 * the region's rectangles share a pixel. A last test checks the intersection of single rectangles
 * without a region.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/x11/case_name.h"
#include "platform/x11/pixel_region.h"

namespace tessam {
namespace {

// Edges are half-open: right() and bottom() are already outside. A pixel hit twice fails here and
// also returns false.
bool covers(const PixelRegion& region, int32_t x, int32_t y) {
    int hits = 0;
    for (const auto& r : region.rects()) {
        if (x >= r.x && y >= r.y && x < r.right() && y < r.bottom()) ++hits;
    }
    EXPECT_LE(hits, 1) << "rectangles overlap at " << x << "," << y;
    return hits == 1;
}

struct RegionCase {
    const char* name;
    std::vector<std::pair<bool, PixelRect>> steps;  // true = add, false = subtract
    int64_t area;
};

class PixelRegionCases : public ::testing::TestWithParam<RegionCase> {};

TEST_P(PixelRegionCases, KeepsDisjointRectanglesOfTheRightArea) {
    const auto& c = GetParam();
    PixelRegion region;
    for (const auto& [add, rect] : c.steps) {
        if (add) {
            region.add(rect);
        } else {
            region.subtract(rect);
        }
    }
    EXPECT_EQ(region.area(), c.area);
    // Every pixel of a 60×60 field is covered exactly as the steps say.
    for (int32_t y = -5; y < 55; ++y) {
        for (int32_t x = -5; x < 55; ++x) {
            bool expected = false;
            for (const auto& [add, rect] : c.steps) {
                const bool inside = x >= rect.x && y >= rect.y && x < rect.right() && y < rect.bottom();
                // The last step containing the pixel decides, so order matters: in "add over a
                // hole" pixel 6,6 goes true, false, true.
                if (inside) expected = add;
            }
            ASSERT_EQ(covers(region, x, y), expected) << c.name << " at " << x << "," << y;
        }
    }
}

// Areas count shared pixels once: 400 + 400 - 100 = 700 for the overlapping adds, and 900 - 300 +
// 25 = 625 for the add over a hole.
INSTANTIATE_TEST_SUITE_P(
    Steps, PixelRegionCases,
    ::testing::Values(
        RegionCase{"hole in the middle", {{true, {0, 0, 30, 30}}, {false, {10, 10, 10, 10}}}, 800},
        RegionCase{"cut across a corner", {{true, {0, 0, 20, 20}}, {false, {10, 10, 20, 20}}}, 300},
        RegionCase{"covered whole", {{true, {5, 5, 10, 10}}, {false, {0, 0, 40, 40}}}, 0},
        RegionCase{"disjoint subtract", {{true, {0, 0, 10, 10}}, {false, {20, 20, 5, 5}}}, 100},
        RegionCase{"overlapping adds", {{true, {0, 0, 20, 20}}, {true, {10, 10, 20, 20}}}, 700},
        RegionCase{"add over a hole", {{true, {0, 0, 30, 30}}, {false, {0, 0, 30, 10}}, {true, {5, 5, 5, 5}}}, 625},
        RegionCase{"empty rects do nothing", {{true, {0, 0, 0, 10}}, {true, {3, 3, 4, 4}}, {false, {3, 3, -1, 4}}}, 16}),
    [](const auto& info) { return test::caseName(info.param.name); });

TEST(PixelRect, IntersectionOfApartRectsIsEmpty) {
    // The second rectangle starts at x = 10, the first one's excluded right edge, so touching is
    // not overlapping.
    EXPECT_TRUE((PixelRect{0, 0, 10, 10}.intersected({10, 0, 5, 5}).empty()));
    EXPECT_EQ((PixelRect{0, 0, 10, 10}.intersected({5, -5, 10, 10})), (PixelRect{5, 0, 5, 5}));
}

}  // namespace
}  // namespace tessam
