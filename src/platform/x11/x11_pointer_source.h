#pragma once

#include <memory>
#include <string>

#include "controller/pointer_source.h"

namespace tessam {

class X11Connection;

// The pointer and the displays' places as the X server tells them. It keeps
// one connection of its own, opened at first use and again after the server
// dropped it. Main thread only.
class X11PointerSource final : public PointerSource {
public:
    // `displayName` empty means $DISPLAY.
    explicit X11PointerSource(std::string displayName = {});
    ~X11PointerSource() override;

    std::optional<DesktopPoint> position() override;
    std::optional<DesktopRect> bounds(std::uint32_t displayID) override;

private:
    // None when the server cannot be reached now.
    X11Connection* connection();

    std::string displayName_;
    std::shared_ptr<X11Connection> connection_;
};

}  // namespace tessam
