#pragma once

#include <cstdint>
#include <string>

namespace tessam {

// One display that can be shared. Coordinates are global pixels of the
// desktop; on Linux a point is a pixel.
struct DisplayInfo {
    uint32_t id = 0;  // never 0: lookups read 0 as "the main display"
    std::string name;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool main = false;

    bool contains(double px, double py) const {
        return px >= x && py >= y && px < double(x) + width && py < double(y) + height;
    }
    bool operator==(const DisplayInfo&) const = default;
};

}  // namespace tessam
