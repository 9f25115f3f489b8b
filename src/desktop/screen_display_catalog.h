#pragma once

#include <functional>
#include <memory>

#include "base/main_queue.h"
#include "controller/display_catalog.h"

namespace tessam {

class ScreenService;

// The displays of the display server, listed off the main thread (each
// listing is a round trip to the server); the answer continues on the main queue.
class ScreenDisplayCatalog final : public DisplayCatalog, public std::enable_shared_from_this<ScreenDisplayCatalog> {
public:
    ScreenDisplayCatalog(std::shared_ptr<ScreenService> screens, std::shared_ptr<MainQueue> mainQueue,
                         std::function<bool()> captureAllowed);

    bool captureAllowed() override;
    void shareableDisplays(Listed done) override;
    // The main display of the last listing; 0 before any.
    std::uint32_t mainDisplayID() override { return mainDisplay_; }

private:
    std::shared_ptr<ScreenService> screens_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::function<bool()> captureAllowed_;
    std::uint32_t mainDisplay_ = 0;
};

}  // namespace tessam
