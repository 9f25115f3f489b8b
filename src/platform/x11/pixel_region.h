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
    bool operator==(const PixelRect&) const = default;
};

// An area made of disjoint rectangles: what of our own windows still shows
// once the windows stacked above them are taken away.
class PixelRegion {
public:
    void add(const PixelRect& rect);
    void subtract(const PixelRect& rect);
    const std::vector<PixelRect>& rects() const { return rects_; }
    int64_t area() const;

private:
    std::vector<PixelRect> rects_;
};

}  // namespace tessam
