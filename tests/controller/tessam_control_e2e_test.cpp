// Two controllers over real LAN links, the host sharing a display of a
// private X server: the guest asks for control and gets it, its input reaches
// the host's injector under the granted epoch only, and the host's real
// pointer, read from the X server, reaches the guest in cursor messages.
#include <gtest/gtest.h>

#include <cmath>

#include "controller/control_grants.h"
#include "platform/x11/x11_pointer_source.h"
#include "platform/x11/x11_screen_service.h"
#include "support/pattern_screen.h"
#include "support/private_pulse_server.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"
#include "support/two_computer_test.h"
#include "support/two_computers.h"

namespace tessam {
namespace {

using test::PatternScreen;

RemoteInput click(const std::string& epoch, double x, double y) {
    RemoteInput input;
    input.epoch = epoch;
    input.action = RemoteInput::Action::down;
    input.x = x;
    input.y = y;
    return input;
}

class ControlBetweenTwoComputers : public test::TwoComputerTest<test::TwoComputers> {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
        x_ = std::make_unique<test::PrivateXServer>();
        screen_ = std::make_unique<PatternScreen>(x_->displayName());
        pulse_ = std::make_unique<test::PrivatePulseServer>();
        computers_ = std::make_unique<test::TwoComputers>(std::make_shared<X11ScreenService>(x_->displayName()),
                                                          pulse_->server());
        // The host reads its pointer from the same X server it shares.
        ASSERT_NO_FATAL_FAILURE(startWithHostServices([&](TessamServices& services) {
            services.pointer = std::make_shared<X11PointerSource>(x_->displayName());
        }));
    }

    // The host's next cursor message, as the guest reads it.
    std::optional<RemoteCursor> nextCursor() {
        const auto before = g().remoteCursor() ? g().remoteCursor()->serial : 0;
        host().advance(ControlGrants::cursorInterval);
        if (!waitFor([&] { return g().remoteCursor() && g().remoteCursor()->serial > before; }, 10)) return std::nullopt;
        return g().remoteCursor();
    }

    std::unique_ptr<PatternScreen> screen_;
};

TEST_F(ControlBetweenTwoComputers, GrantInputRevokeAndThePointer) {
    ASSERT_NO_FATAL_FAILURE(callAndAccept(h().shareText()));
    // Once the capture runs and the guest's offer is read, the pointer leaves the video.
    ASSERT_TRUE(waitFor([&] { return h().cursorMode(); }));

    // Ask and grant.
    g().requestControl();
    ASSERT_TRUE(waitFor([&] { return h().controlRequested(); }));
    h().grantControl();
    ASSERT_TRUE(waitFor([&] { return !g().controlEpoch().isEmpty(); }));
    const std::string first = str(g().controlEpoch());
    ASSERT_EQ(host().injector->epochs, std::vector<std::string>{first});
    EXPECT_EQ(str(g().status()), "Control concedido. Haz clic en la pantalla remota para usar ratón y teclado.");

    // The guest's input reaches the host's injector as sent.
    g().sendInput(click(first, 0.25, 0.5));
    ASSERT_TRUE(waitFor([&] { return host().injector->applied.size() == 1; }));
    EXPECT_EQ(RemoteInput::decode(host().injector->applied[0]), click(first, 0.25, 0.5));

    // Revoked: the guest holds no epoch and sends nothing more.
    h().revokeControl();
    ASSERT_TRUE(waitFor([&] { return g().controlEpoch().isEmpty(); }));
    EXPECT_EQ(str(g().status()), "Control desactivado. Puedes seguir viendo y escuchando.");

    // A second grant: input still carrying the first epoch is dropped on
    // arrival and the session goes on; the new epoch's input is applied.
    h().grantControl();
    ASSERT_TRUE(waitFor([&] { return !g().controlEpoch().isEmpty(); }));
    const std::string second = str(g().controlEpoch());
    EXPECT_NE(first, second);
    g().link()->send(Packet(PacketKind::input, 0, *click(first, 0.9, 0.9).encoded()));
    g().sendInput(click(second, 0.75, 0.5));
    ASSERT_TRUE(waitFor([&] { return host().injector->applied.size() == 2; }));
    EXPECT_EQ(RemoteInput::decode(host().injector->applied[1]), click(second, 0.75, 0.5));
    EXPECT_TRUE(h().connected());
    EXPECT_TRUE(g().connected());

    // The pointer's messages follow the host's real pointer.
    struct Place {
        int x, y;
        double expectX, expectY;
    } places[] = {{480, 270, 0.25, 0.25}, {1440, 810, 0.75, 0.75}, {0, 1079, 0, 1079.0 / 1080}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.x);
        screen_->warpPointer(place.x, place.y);
        auto cursor = nextCursor();
        ASSERT_TRUE(cursor);
        EXPECT_DOUBLE_EQ(cursor->x, place.expectX);
        EXPECT_DOUBLE_EQ(cursor->y, place.expectY);
        EXPECT_TRUE(cursor->visible);
        EXPECT_FALSE(cursor->localOwner);
    }
}

}  // namespace
}  // namespace tessam
