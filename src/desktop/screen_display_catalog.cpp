/*
 * Lists the displays on a background task and turns the outcome into the controller's form: a
 * list, or nullopt with a description of the error. The main display's id is remembered on the
 * way.
 */
#include "desktop/screen_display_catalog.h"

#include <exception>

#include "media/devices/screen_service.h"
#include "qt/background_task.h"

namespace tessam {

ScreenDisplayCatalog::ScreenDisplayCatalog(std::shared_ptr<ScreenService> screens,
                                           std::shared_ptr<MainQueue> mainQueue, std::function<bool()> captureAllowed)
    : screens_(std::move(screens)), mainQueue_(std::move(mainQueue)), captureAllowed_(std::move(captureAllowed)) {}

// An empty function counts as not allowed.
bool ScreenDisplayCatalog::captureAllowed() { return captureAllowed_ && captureAllowed_(); }

void ScreenDisplayCatalog::shareableDisplays(Listed done) {
    BackgroundTask::run<std::vector<DisplayInfo>>(
        mainQueue_, [screens = screens_] { return screens->displays(); },
        [weak = weak_from_this(), done = std::move(done)](Outcome<std::vector<DisplayInfo>> outcome) {
            if (!outcome.ok()) {
                // Kept when what was thrown is not a std::exception and so has no text.
                std::string description = "error desconocido";
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const std::exception& error) {
                    description = error.what();
                } catch (...) {
                }
                done(std::nullopt, description);
                return;
            }
            std::vector<ShareableDisplay> displays;
            // Stays 0 if no display is marked as main.
            std::uint32_t main = 0;
            for (const auto& display : *outcome.value) {
                displays.push_back({display.id, static_cast<int>(display.width), static_cast<int>(display.height)});
                if (display.main) main = display.id;
            }
            // Stored before done() runs, so the callback already sees the new main display. If the
            // catalog is gone, the list is still delivered.
            if (auto self = weak.lock()) self->mainDisplay_ = main;
            done(std::move(displays), {});
        });
}

}  // namespace tessam
