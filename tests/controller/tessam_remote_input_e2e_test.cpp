// Two controllers over real LAN links, the host sharing a display of a
// private X server and injecting the guest's input into it with its real
// injector: what the guest sends lands on that display, read back by another
// client of the server; nothing lands outside a grant, and whatever the
// guest held comes up when control or the session ends.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/x11/remote_controller.h"
#include "platform/x11/x11_screen_service.h"
#include "platform/x11/x_input_client.h"
#include "remote/modifier_flags.h"
#include "support/private_pulse_server.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"
#include "support/two_computer_test.h"
#include "support/two_computers.h"
#include "support/typed_keys.h"

namespace tessam {
namespace {

using Action = RemoteInput::Action;
using Button = test::XInputClient::Button;
using namespace ModifierFlags;

constexpr std::uint16_t codeA = 0x00;
constexpr std::uint16_t codeS = 0x01;
constexpr std::uint8_t keycodeA = 38;
constexpr std::uint8_t keycodeS = 39;

class RemoteInputBetweenTwoComputers : public test::TwoComputerTest<test::TwoComputers> {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
        x_ = std::make_unique<test::PrivateXServer>();
        pulse_ = std::make_unique<test::PrivatePulseServer>();
        computers_ = std::make_unique<test::TwoComputers>(std::make_shared<X11ScreenService>(x_->displayName()),
                                                          pulse_->server());
        // The host injects into the display it shares, as the application does.
        ASSERT_NO_FATAL_FAILURE(startWithHostServices([&](TessamServices& services) {
            services.injector = RemoteController::forDisplay(x_->displayName(), host().queue);
            ASSERT_TRUE(services.injector);
        }));
        // A window of another program that has the keyboard focus and notes what it gets.
        witness_ = std::make_unique<test::XInputClient>(x_->displayName());
        witness_->focusedWindow();

        ASSERT_NO_FATAL_FAILURE(callAndAccept(h().shareText()));
    }

    // Runs both controllers until `done` holds for what reached the X server.
    bool landed(const std::function<bool()>& done, double seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            // The main queue waits for work; the check must not.
            if (host().waitFor(
                    [&] {
                        witness_->readAll();
                        return done();
                    },
                    0.01)) {
                return true;
            }
        }
        return false;
    }

    void grant() {
        g().requestControl();
        ASSERT_TRUE(waitFor([&] { return h().controlRequested(); }));
        h().grantControl();
        ASSERT_TRUE(waitFor([&] { return !g().controlEpoch().isEmpty(); })) << str(h().status());
    }

    // What the guest's canvas would send under the grant it holds.
    void send(Action action, double x = 0, double y = 0, std::uint16_t code = 0, std::uint64_t flags = 0,
              double delta = 0) {
        g().sendInput(RemoteInput{g().controlEpoch().toStdString(), action, x, y, code, flags, delta});
    }

    std::vector<std::uint16_t> statesOf(std::uint8_t keycode) const {
        std::vector<std::uint16_t> states;
        for (const auto& key : witness_->keys)
            if (key.keycode == keycode) states.push_back(key.state & 0xff);
        return states;
    }

    std::unique_ptr<test::XInputClient> witness_;
};

TEST_F(RemoteInputBetweenTwoComputers, MovesClicksWheelAndKeysLandOnTheSharedDisplay) {
    grant();

    struct Place {
        double x, y;
        std::pair<int, int> pixel;
    } places[] = {{0, 0, {0, 0}}, {1, 1, {1919, 1079}}, {0.25, 0.5, {480, 540}}, {0.75, 0.125, {1439, 135}}};
    for (const auto& place : places) {
        send(Action::move, place.x, place.y);
        EXPECT_TRUE(landed([&] { return witness_->pointer() == place.pixel; }))
            << place.x << "," << place.y << " landed at " << witness_->pointer().first << ","
            << witness_->pointer().second;
    }

    send(Action::down, 0.25, 0.5, 0);
    send(Action::up, 0.25, 0.5, 0);
    send(Action::down, 0.5, 0.5, 1);
    send(Action::up, 0.5, 0.5, 1);
    ASSERT_TRUE(landed([&] { return witness_->buttons.size() >= 4; }));
    EXPECT_EQ(witness_->buttons, (std::vector<Button>{{1, true}, {1, false}, {3, true}, {3, false}}));
    EXPECT_EQ(witness_->pointer(), std::pair(960, 540));

    // Three notches down, then two up, each as a press and release of its wheel button.
    witness_->buttons.clear();
    send(Action::scroll, 0.5, 0.5, 0, 0, -30.5);
    send(Action::scroll, 0.5, 0.5, 0, 0, 20);
    ASSERT_TRUE(landed([&] { return witness_->buttons.size() >= 10; }));
    std::vector<int> notches;
    for (const auto& button : witness_->buttons)
        if (button.pressed) notches.push_back(button.button);
    EXPECT_EQ(notches, (std::vector<int>{5, 5, 5, 4, 4}));

    const std::string text = "Hola, Mundo! Son las 10:45 (casi); \"Tessam\" o_O? x@y.es";
    for (const auto& key : test::typedKeys(text)) {
        send(Action::keyDown, 0, 0, key.code, key.flags);
        send(Action::keyUp, 0, 0, key.code, 0);
    }
    ASSERT_TRUE(landed([&] { return witness_->text().size() >= text.size(); }));
    EXPECT_EQ(witness_->text(), text);

    // Control and Control+Shift chords: the keys arrive with those modifiers held.
    witness_->keys.clear();
    send(Action::keyDown, 0, 0, codeA, control);
    send(Action::keyUp, 0, 0, codeA, control);
    send(Action::keyDown, 0, 0, codeS, control | shift);
    send(Action::keyUp, 0, 0, codeS, 0);
    ASSERT_TRUE(landed([&] { return !statesOf(keycodeA).empty() && !statesOf(keycodeS).empty(); }));
    EXPECT_EQ(statesOf(keycodeA), std::vector<std::uint16_t>{XCB_MOD_MASK_CONTROL});
    EXPECT_EQ(statesOf(keycodeS), std::vector<std::uint16_t>{XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT});
    EXPECT_TRUE(landed([&] { return (witness_->state() & 0xff) == 0; })) << "a modifier stayed down";
    EXPECT_TRUE(h().connected());
}

TEST_F(RemoteInputBetweenTwoComputers, AfterARevokeNothingLands) {
    grant();
    const std::string revoked = g().controlEpoch().toStdString();
    send(Action::keyDown, 0, 0, codeA);
    send(Action::keyUp, 0, 0, codeA);
    ASSERT_TRUE(landed([&] { return !statesOf(keycodeA).empty(); })) << "input under the grant lands";
    witness_->keys.clear();

    h().revokeControl();
    ASSERT_TRUE(waitFor([&] { return g().controlEpoch().isEmpty(); }));
    // The guest sends nothing more; input of the ended grant that reaches the
    // host anyway is dropped there.
    g().sendInput(RemoteInput{revoked, Action::keyDown, 0, 0, codeS, 0, 0});
    auto sendRevoked = [&] {
        for (const auto action : {Action::keyDown, Action::down, Action::up, Action::keyUp, Action::move}) {
            g().link()->send(Packet(PacketKind::input, 0, *RemoteInput{revoked, action, 0.9, 0.9, 0, 0, 0}.encoded()));
        }
    };
    sendRevoked();
    // Nor under the next grant.
    grant();
    sendRevoked();

    // The link keeps its order: once a move under the new grant lands, all
    // that was sent before it has been handled.
    send(Action::move, 0.125, 0.125);
    ASSERT_TRUE(landed([&] { return witness_->pointer() == std::pair(240, 135); }));
    EXPECT_TRUE(witness_->keys.empty());
    EXPECT_TRUE(witness_->buttons.empty());
    EXPECT_TRUE(h().connected());
    EXPECT_TRUE(g().connected());
}

struct EndingCase {
    const char* name;
    std::function<void(Tessam& host, Tessam& guest)> end;
};
void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class RemoteInputEndingTest : public RemoteInputBetweenTwoComputers,
                              public ::testing::WithParamInterface<EndingCase> {};

TEST_P(RemoteInputEndingTest, AHeldKeyAndButtonComeUp) {
    grant();
    send(Action::keyDown, 0, 0, codeA, control);
    send(Action::down, 0.5, 0.5, 0, control);
    ASSERT_TRUE(landed([&] {
        return witness_->keyDown(keycodeA) && (witness_->state() & XCB_BUTTON_MASK_1) &&
               (witness_->state() & XCB_MOD_MASK_CONTROL);
    }));
    GetParam().end(h(), g());
    EXPECT_TRUE(landed([&] {
        return !witness_->keyDown(keycodeA) &&
               (witness_->state() & (std::uint16_t(XCB_BUTTON_MASK_1) | std::uint16_t(XCB_MOD_MASK_CONTROL))) == 0;
    })) << "still held after the end";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RemoteInputEndingTest,
    ::testing::Values(EndingCase{"hostRevokes", [](Tessam& host, Tessam&) { host.revokeControl(); }},
                      EndingCase{"hostEndsSession",
                                 [](Tessam& host, Tessam&) { host.disconnect(QString::fromUtf8(Tessam::stoppedReason)); }},
                      EndingCase{"guestEndsSession",
                                 [](Tessam&, Tessam& guest) { guest.disconnect(QString::fromUtf8(Tessam::stoppedReason)); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
