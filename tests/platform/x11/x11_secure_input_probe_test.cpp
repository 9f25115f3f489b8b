#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/x11/x11_secure_input_probe.h"
#include "platform/x11/x_input_client.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"

namespace tessam {
namespace {

struct ProbeCase {
    const char* name;
    std::optional<bool> sessionLocked;  // none: nothing tells the session's lock
    bool keyboardTaken;
    bool screenBlank;
    bool engaged;
};
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class X11SecureInputProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(X11SecureInputProbeTest, EngagedOnlyForALockedSessionOrATakenKeyboard) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
    const auto& c = GetParam();
    test::PrivateXServer server;
    test::XInputClient other(server.displayName());
    X11SecureInputProbe::SessionLocked locked;
    if (c.sessionLocked) locked = [value = *c.sessionLocked] { return value; };
    X11SecureInputProbe probe(X11Connection::open(server.displayName()), locked);

    if (c.keyboardTaken) {
        ASSERT_TRUE(other.grabKeyboard());
    }
    if (c.screenBlank) {
        xcb_force_screen_saver(other.connection(), XCB_SCREEN_SAVER_ACTIVE);
        other.sync();
    }
    EXPECT_EQ(probe.engaged(), c.engaged);
    EXPECT_EQ(probe.engaged(), c.engaged) << "asked again";
    if (!c.keyboardTaken) {
        EXPECT_TRUE(other.keyboardFree()) << "the probe kept the keyboard";
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, X11SecureInputProbeTest,
    ::testing::Values(ProbeCase{"nothing", false, false, false, false},
                      ProbeCase{"blankScreen", false, false, true, false},
                      ProbeCase{"blankScreenNoLockSource", std::nullopt, false, true, false},
                      ProbeCase{"lockedSession", true, false, false, true},
                      ProbeCase{"lockedSessionBlankScreen", true, false, true, true},
                      ProbeCase{"keyboardTaken", false, true, false, true},
                      ProbeCase{"keyboardTakenNoLockSource", std::nullopt, true, false, true},
                      ProbeCase{"lockedAndKeyboardTaken", true, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
