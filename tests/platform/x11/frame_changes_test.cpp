/*
 * Runs FrameChanges through sequences of frames and checks which rows each one has to read. The
 * expectations follow two pictures filled in turn: a read has to bring the older one up to date,
 * so it covers the new changes and also what that picture missed. plan() names the rows, and
 * taken() then records what was painted over them. Each sequence depends on the state its earlier
 * steps left.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/x11/case_name.h"
#include "platform/x11/frame_changes.h"

namespace tessam {

// Found by gtest for readable failures; internal to this test.
static void PrintTo(const RowSpan& span, std::ostream* os) { *os << "rows " << span.first << "+" << span.count; }

namespace {

using Overlay = FrameChanges::Overlay;
using Rects = std::vector<PixelRect>;

PixelRegion region(const Rects& rects) {
    PixelRegion r;
    for (const auto& rect : rects) r.add(rect);
    return r;
}

// Neither helper sets the other's part: own() has windows but no pointer, pointer() has no
// windows. The serial tells pointer images apart, so a new one counts as a change even in the same
// place.
Overlay own(const Rects& rects) { return {region(rects), std::nullopt, 0}; }
Overlay pointer(PixelRect at, uint32_t serial = 1) { return {{}, at, serial}; }

// One frame on a 100×100 screen: what the server reports drawn (none: it
// cannot tell), what is painted over, and the rows that must be read. A
// frame with rows is taken, with `painted` over it when set.
struct Step {
    // An empty list means that nothing was drawn, which can save the read; nullopt forces a whole
    // one.
    std::optional<Rects> drawn;
    Overlay overlay;
    std::vector<RowSpan> rows;
    // Set when the overlay changed between planning and painting, so that taken() gets what the
    // picture really holds.
    std::optional<Overlay> painted = std::nullopt;
    bool resetBefore = false;
};

const std::vector<RowSpan> whole{{0, 100}};

struct ChangesCase {
    const char* name;
    std::vector<Step> steps;
};

// Both pictures hold a frame painted with `overlay`: the first is read
// whole, and so is the second frame with a change (its picture held
// nothing). The older picture then misses row 0, changed last.
ChangesCase settled(const char* name, const Overlay& overlay, std::vector<Step> then) {
    // Row 0 is drawn only in the second frame, which is why {0, 1} turns up in the first later
    // step that reads anything.
    std::vector<Step> steps{{Rects{}, overlay, whole}, {Rects{{0, 0, 100, 1}}, overlay, whole}};
    steps.insert(steps.end(), then.begin(), then.end());
    return {name, steps};
}

class FrameChangesCases : public ::testing::TestWithParam<ChangesCase> {};

// taken() is called only for frames with rows. A skipped frame fills no picture, so missed rows
// stay due until the next change. ASSERT ends the sequence at the first mismatch, as later steps
// would start from a wrong state.
TEST_P(FrameChangesCases, ReadsExactlyTheRowsThatMayDiffer) {
    FrameChanges changes(100, 100);
    const auto& steps = GetParam().steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.resetBefore) changes.reset();
        const auto rows = changes.plan(step.drawn, step.overlay);
        ASSERT_EQ(rows, step.rows) << "frame " << i;
        if (!rows.empty()) changes.taken(step.painted.value_or(step.overlay));
    }
}

// In the "older picture missed" case, rows 40 to 44 go into one picture, so the next change, at
// 80, reads them again for the other. The change at 60 then needs 60 to 64 and the missed 80 to
// 84, which become one span of 25: a gap of 15 rows is bridged, while the 19 between rows 30 and
// 50 in the painted-over case are not. Drawing hidden by an unchanged window or off the screen
// triggers no read, even with row 0 still due.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameChangesCases,
    ::testing::Values(
        ChangesCase{"first frame is read whole", {{Rects{}, {}, whole}}},
        ChangesCase{"nothing drawn nothing moved reads nothing", {{Rects{}, {}, whole}, {Rects{}, {}, {}}, {Rects{}, {}, {}}}},
        ChangesCase{"the second change reads what the older picture never had",
                    {{Rects{}, {}, whole}, {Rects{{30, 20, 5, 5}}, {}, whole}, {Rects{{30, 60, 5, 5}}, {}, {{20, 5}, {60, 5}}}}},
        settled("rows the older picture missed come with the next change", {},
                {{Rects{{0, 40, 5, 5}}, {}, {{0, 1}, {40, 5}}},
                 {Rects{}, {}, {}},
                 {Rects{{0, 80, 5, 5}}, {}, {{40, 5}, {80, 5}}},
                 {Rects{{0, 60, 5, 5}}, {}, {{60, 25}}}}),
        settled("drawing under our unchanged window is not read", own({{0, 40, 50, 20}}),
                {{Rects{{10, 45, 5, 5}}, own({{0, 40, 50, 20}}), {}},
                 {Rects{{10, 55, 5, 10}}, own({{0, 40, 50, 20}}), {{0, 1}, {60, 5}}}}),
        settled("our window moving reads where it was and where it is", own({{0, 30, 10, 10}}),
                {{Rects{}, own({{0, 70, 10, 10}}), {{0, 1}, {30, 10}, {70, 10}}}}),
        settled("the pointer moving reads both places and a still one goes with any change", pointer({0, 30, 8, 8}),
                {{Rects{}, pointer({0, 60, 8, 8}), {{0, 1}, {30, 8}, {60, 8}}},
                 {Rects{}, pointer({0, 60, 8, 8}), {}},
                 {Rects{{0, 90, 2, 2}}, pointer({0, 60, 8, 8}), {{30, 8}, {60, 8}, {90, 2}}}}),
        settled("a new pointer image in the same place is read", pointer({0, 30, 8, 8}, 1),
                {{Rects{}, pointer({0, 30, 8, 8}, 2), {{0, 1}, {30, 8}}}}),
        settled("the pointer switched off reads where it was", pointer({0, 30, 8, 8}), {{Rects{}, {}, {{0, 1}, {30, 8}}}}),
        ChangesCase{"without reports every frame is read whole", {{std::nullopt, {}, whole}, {std::nullopt, {}, whole}}},
        settled("close rows are read in one span", {},
                {{Rects{{0, 30, 1, 1}, {0, 40, 1, 1}, {0, 70, 1, 1}}, {}, {{0, 1}, {30, 11}, {70, 1}}}}),
        settled("drawing off the screen is not read", {}, {{Rects{{0, 100, 10, 10}, {0, -20, 10, 10}}, {}, {}}}),
        settled("a window painted over during the read is read again with the next change", {},
                {{Rects{{0, 30, 1, 1}}, {}, {{0, 1}, {30, 1}}, own({{0, 70, 5, 5}})},
                 {Rects{{0, 70, 5, 5}}, own({{0, 70, 5, 5}}), {}},
                 {Rects{{0, 50, 1, 1}}, own({{0, 70, 5, 5}}), {{30, 1}, {50, 1}, {70, 5}}}}),
        ChangesCase{"after a reset the frame is read whole", {{Rects{}, {}, whole}, {Rects{}, {}, whole, std::nullopt, true}}}),
    [](const auto& info) { return test::caseName(info.param.name); });

}  // namespace
}  // namespace tessam
