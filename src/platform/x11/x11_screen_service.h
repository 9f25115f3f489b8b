#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "media/devices/screen_service.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// The X server behind ScreenService. Connects on first use and again after
// the connection broke; calls from several threads take turns.
class X11ScreenService final : public ScreenService {
public:
    // `displayName` empty means $DISPLAY.
    explicit X11ScreenService(std::string displayName = {});

    std::vector<DisplayInfo> displays() override;
    std::optional<DisplayInfo> display(uint32_t id) override;
    std::optional<PointerLocation> pointerLocation() override;
    std::shared_ptr<ScreenCapturer> makeCapturer() override;

private:
    std::shared_ptr<X11Connection> connection();  // with mutex_ held; throws PlatformError

    std::string displayName_;
    std::mutex mutex_;
    std::shared_ptr<X11Connection> connection_;
};

}  // namespace tessam
