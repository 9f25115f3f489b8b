/*
 * Checks a display catalog against a scripted screen service. A request is answered only when the
 * test pumps the main queue, first with the list and then, once the fake is told to fail, with no
 * list and the error's text. Permission to capture is asked anew on each call, so a change shows
 * at once.
 */
#include <gtest/gtest.h>

#include "base/pumped_main_queue.h"
#include "desktop/screen_display_catalog.h"
#include "media/devices/platform_error.h"
#include "media/devices/screen_service.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

// Its fields have no lock: the test changes them only before the first request or after an answer
// has come, never while a listing may be running.
class FakeScreens final : public ScreenService {
public:
    std::vector<DisplayInfo> displays() override {
        if (fails) throw PlatformError("la pantalla no responde");
        return list;
    }
    std::optional<DisplayInfo> display(uint32_t) override { return std::nullopt; }
    std::optional<PointerLocation> pointerLocation() override { return std::nullopt; }
    std::shared_ptr<ScreenCapturer> makeCapturer() override { return nullptr; }
    std::vector<DisplayInfo> list;
    bool fails = false;
};

TEST(ScreenDisplayCatalog, ListsOffTheMainThreadAndAnswersOnIt) {
    qtApplication();
    auto queue = std::make_shared<PumpedMainQueue>();
    auto screens = std::make_shared<FakeScreens>();
    screens->list = {{41, "DP-1", 0, 0, 2560, 1440, false}, {17, "eDP-1", 2560, 0, 1920, 1200, true}};
    bool allowed = false;
    auto catalog = std::make_shared<ScreenDisplayCatalog>(screens, queue, [&] { return allowed; });
    EXPECT_FALSE(catalog->captureAllowed());
    allowed = true;
    EXPECT_TRUE(catalog->captureAllowed());

    std::optional<std::vector<ShareableDisplay>> listed;
    bool answered = false;
    catalog->shareableDisplays([&](std::optional<std::vector<ShareableDisplay>> displays, std::string) {
        listed = std::move(displays);
        answered = true;
    });
    EXPECT_FALSE(answered);  // the answer comes through the main queue
    ASSERT_TRUE(queue->runUntil([&] { return answered; }, 5));
    ASSERT_TRUE(listed);
    // The order is kept, and only id, width and height remain. The main display is 17, the one
    // whose last field is true, although 41 comes first.
    EXPECT_EQ(*listed, (std::vector<ShareableDisplay>{{41, 2560, 1440}, {17, 1920, 1200}}));
    EXPECT_EQ(catalog->mainDisplayID(), 17u);

    screens->fails = true;
    std::string error;
    answered = false;
    catalog->shareableDisplays([&](std::optional<std::vector<ShareableDisplay>> displays, std::string text) {
        listed = std::move(displays);
        error = std::move(text);
        answered = true;
    });
    ASSERT_TRUE(queue->runUntil([&] { return answered; }, 5));
    // The failed request must replace the earlier list with nothing rather than leave it standing.
    EXPECT_FALSE(listed);
    EXPECT_EQ(error, "la pantalla no responde");
}

}  // namespace
}  // namespace tessam
