#pragma once

#include <cstdint>
#include <vector>

namespace tessam {

struct PixelRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    int32_t right() const { return x + width; }
    int32_t bottom() const { return y + height; }
    PixelRect intersected(const PixelRect& other) const;
    PixelRect translated(int32_t dx, int32_t dy) const { return {x + dx, y + dy, width, height}; }
    bool operator==(const PixelRect&) const = default;
};

// Whole rows [first, first + count) of a picture.
struct RowSpan {
    int32_t first = 0;
    int32_t count = 0;
    bool operator==(const RowSpan&) const = default;
};

// An area made of disjoint rectangles: what of our own windows still shows
// once the windows stacked above them are taken away.
class PixelRegion {
public:
    void add(const PixelRect& rect);
    void subtract(const PixelRect& rect);
    void add(const PixelRegion& other);
    const std::vector<PixelRect>& rects() const { return rects_; }
    int64_t area() const;
    PixelRegion translated(int32_t dx, int32_t dy) const;
    // Same rectangles in the same order: what two lookups of an unchanged
    // desktop give.
    bool operator==(const PixelRegion&) const = default;

private:
    std::vector<PixelRect> rects_;
};

}  // namespace tessam
