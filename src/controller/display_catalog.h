#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessam {

// One display that can be shared.
struct ShareableDisplay {
    std::uint32_t id = 0;
    int width = 0;  // logical pixels
    int height = 0;

    bool operator==(const ShareableDisplay&) const = default;
};

// The displays of this computer as the host's accept needs them. The capture
// layer provides the real one.
class DisplayCatalog {
public:
    using Listed = std::function<void(std::optional<std::vector<ShareableDisplay>> displays, std::string error)>;

    virtual ~DisplayCatalog() = default;
    // Whether this program may capture the screen at all.
    virtual bool captureAllowed() = 0;
    // The displays, or none with the failure's description; `done` runs on the main thread.
    virtual void shareableDisplays(Listed done) = 0;
    virtual std::uint32_t mainDisplayID() = 0;
};

}  // namespace tessam
