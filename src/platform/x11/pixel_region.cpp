/*
 * Keeps an area as rectangles that never overlap, so its size is a plain sum. Both ways of adding
 * go through subtract, which cuts each stored rectangle around the one given; the order of calls
 * decides how the area is split, and so whether two regions compare equal.
 */
#include "platform/x11/pixel_region.h"

#include <algorithm>

namespace tessam {

PixelRect PixelRect::intersected(const PixelRect& other) const {
    const int32_t left = std::max(x, other.x);
    const int32_t top = std::max(y, other.y);
    const int32_t r = std::min(right(), other.right());
    const int32_t b = std::min(bottom(), other.bottom());
    if (r <= left || b <= top) return {};
    return {left, top, r - left, b - top};
}

// Cuts the new rectangle out of the old ones first, so shared pixels count once: {0,0,10,10} and
// then {5,0,10,10} leave {0,0,5,10} and {5,0,10,10}, an area of 150.
void PixelRegion::add(const PixelRect& rect) {
    if (rect.empty()) return;
    subtract(rect);
    rects_.push_back(rect);
}

void PixelRegion::subtract(const PixelRect& rect) {
    if (rect.empty()) return;
    std::vector<PixelRect> kept;
    kept.reserve(rects_.size() + 4);
    for (const auto& a : rects_) {
        const PixelRect cut = a.intersected(rect);
        if (cut.empty()) {
            kept.push_back(a);
            continue;
        }
        // Up to four pieces: the full-width bands above and below the cut,
        // and the parts left and right of it.
        const PixelRect pieces[] = {
            {a.x, a.y, a.width, cut.y - a.y},
            {a.x, cut.bottom(), a.width, a.bottom() - cut.bottom()},
            {a.x, cut.y, cut.x - a.x, cut.height},
            {cut.right(), cut.y, a.right() - cut.right(), cut.height},
        };
        for (const auto& piece : pieces) {
            if (!piece.empty()) kept.push_back(piece);
        }
    }
    rects_ = std::move(kept);
}

void PixelRegion::add(const PixelRegion& other) {
    for (const auto& rect : other.rects_) add(rect);
}

// Fills the list directly: one shift for all keeps disjoint rectangles disjoint.
PixelRegion PixelRegion::translated(int32_t dx, int32_t dy) const {
    PixelRegion moved;
    moved.rects_.reserve(rects_.size());
    for (const auto& rect : rects_) moved.rects_.push_back(rect.translated(dx, dy));
    return moved;
}

int64_t PixelRegion::area() const {
    int64_t total = 0;
    for (const auto& r : rects_) total += int64_t(r.width) * r.height;
    return total;
}

}  // namespace tessam
