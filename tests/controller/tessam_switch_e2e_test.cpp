// Two controllers in one process over real LAN links on 127.0.0.1, sharing
// a display of a private X server with the real capture and play-out: a
// quality chosen on the guest reaches the host's capture and is confirmed,
// and the two sides swap who shares.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/pulse/pulse_audio_player.h"
#include "platform/x11/x11_screen_service.h"
#include "support/pattern_screen.h"
#include "support/private_pulse_server.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"
#include "support/two_computer_test.h"
#include "support/two_computers.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;
using test::PatternScreen;

class SwitchingComputers : public test::TwoComputerTest<test::TwoComputers> {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
        x_ = std::make_unique<test::PrivateXServer>();
        pattern_ = std::make_unique<PatternScreen>(x_->displayName());
        pulse_ = std::make_unique<test::PrivatePulseServer>();
        auto screens = std::make_shared<X11ScreenService>(x_->displayName());
        computers_ = std::make_unique<test::TwoComputers>(screens, pulse_->server());
        // One display for both: whichever side shares shows the same pattern.
        computers_->letGuestShare(screens, pulse_->server());
        for (auto* rig : {&computers_->host, &computers_->guest}) {
            rig->realReceivers = [server = pulse_->server()] {
                return test::TwoComputers::playout([server]() -> std::shared_ptr<AudioPlayer> {
                    return PulseAudioPlayer::create("testsink", server);
                });
            };
        }
        ASSERT_TRUE(computers_->start());
        drawing_ = std::thread([this] {
            for (int n = 1; !stopDrawing_; ++n) {
                pattern_->show(n);
                std::this_thread::sleep_for(40ms);
            }
        });
    }

    void TearDown() override {
        stopDrawing_ = true;
        if (drawing_.joinable()) drawing_.join();
        TwoComputerTest::TearDown();
    }

    // The guest calls, the host accepts and shares; the guest shows its picture.
    void connect() {
        g().setTarget(h().shareText());
        g().call();
        ASSERT_TRUE(waitFor([&] { return h().requestPending(); }));
        h().accept();
        ASSERT_TRUE(waitFor([&] { return h().activeQuality().has_value() && g().hasImage(); }, 60));
        ASSERT_TRUE(g().peerCanSwitchScreen() && g().peerCanSetQuality());
    }

    std::unique_ptr<PatternScreen> pattern_;
    std::thread drawing_;
    std::atomic<bool> stopDrawing_{false};
};

TEST_F(SwitchingComputers, AQualityChosenOnTheGuestReachesTheHostAndIsConfirmedInTime) {
    connect();
    EXPECT_EQ(g().image().width(), PatternScreen::width);

    g().selectQuality(QStringLiteral("Fluida"));
    EXPECT_TRUE(g().qualityBusy());
    // The guest's clock never moves here: only the host's answer can end the wait,
    // and it has to come within the ten seconds the guest waits.
    ASSERT_TRUE(waitFor([&] { return !g().qualityBusy(); }, QualityNegotiation::confirmationTimeout));
    EXPECT_EQ(g().captureQuality(), CaptureQuality::fluid);
    EXPECT_EQ(h().captureQuality(), CaptureQuality::fluid);
    EXPECT_EQ(h().activeQuality(), CaptureQuality::fluid);
    EXPECT_EQ(str(h().status()), "Imagen: Fluida");
    computers_->guest.advance(QualityNegotiation::confirmationTimeout);
    EXPECT_NE(str(g().status()), "No se confirmó el cambio de imagen. La sesión sigue activa.");

    // The host's capture now sends the smaller picture.
    int width = 0;
    QObject::connect(&g(), &Tessam::imageChanged, [&] {
        if (g().hasImage()) width = g().image().width();
    });
    ASSERT_TRUE(waitFor([&] { return width == 1280; }));
}

TEST_F(SwitchingComputers, TheSidesSwapAndThePictureFlowsTheOtherWay) {
    connect();
    ASSERT_TRUE(h().sharingNotice()->panel());

    g().offerMyScreen();
    // Sharing shows once the capture runs and has hidden its pointer.
    ASSERT_TRUE(waitFor([&] {
        return g().role() == Tessam::Role::host && g().activeQuality().has_value() && g().sharingNotice()->panel();
    }, 60))
        << str(g().status()) << " / " << str(h().status());
    EXPECT_EQ(h().role(), Tessam::Role::guest);
    EXPECT_FALSE(h().screenSource());
    EXPECT_FALSE(h().sharingNotice()->panel());
    EXPECT_TRUE(g().sharingNotice()->panel());
    EXPECT_EQ(str(g().status()), "Compartiendo pantalla y audio de edición · Control remoto desactivado.");
    EXPECT_EQ(str(h().status()), "La otra persona está mostrando su pantalla. El control anterior está revocado.");
    EXPECT_FALSE(g().hasImage());

    // Pictures of the shared display now arrive on the former host.
    std::optional<VideoFrame> shown;
    QObject::connect(&h(), &Tessam::imageChanged, [&] {
        if (h().hasImage() && !shown) {
            const QImage image = h().image().convertToFormat(QImage::Format_RGB32);
            VideoFrame frame = VideoFrame::allocate(image.width(), image.height());
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(frame.row(y), image.constScanLine(y), std::size_t(image.width()) * 4);
            shown = std::move(frame);
        }
    });
    ASSERT_TRUE(waitFor([&] { return shown.has_value(); }, 60));
    EXPECT_EQ(shown->width, PatternScreen::width);
    EXPECT_TRUE(PatternScreen::readIndex(*shown));
    EXPECT_TRUE(g().connected() && h().connected());
}

}  // namespace
}  // namespace tessam
