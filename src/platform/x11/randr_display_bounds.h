#pragma once

#include <memory>

#include "platform/x11/display_bounds.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// A display is active while its RandR output still drives a monitor (an
// output unplugged or switched off has none). Main thread.
class RandrDisplayBounds final : public DisplayBounds {
public:
    explicit RandrDisplayBounds(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}
    std::optional<DisplayInfo> active(std::uint32_t displayID) override;

private:
    std::shared_ptr<X11Connection> connection_;
};

}  // namespace tessam
