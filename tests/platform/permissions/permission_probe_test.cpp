/*
 * Checks what the desktop permission layer reports for screen, input and microphone access under
 * different sessions and sound servers. ScopedEnv shapes the session by changing environment
 * variables and puts them back when its scope ends, so the order of declarations decides what each
 * call sees. The probes are tested directly, and LinuxPermissionPlatform is then tested on top of
 * the same conditions. Tests that need a real display are gated by TESSAM_REQUIRE_SERVICE, while
 * the microphone test starts its own private sound server.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/permissions/desktop_session.h"
#include "platform/permissions/linux_permission_platform.h"
#include "platform/permissions/pulse_source_probe.h"
#include "platform/permissions/x11_access_probe.h"
#include "support/private_pulse_server.h"
#include "support/service_gate.h"

namespace tessam {
namespace {

// Sets (or with nullptr removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string, because the pointer from getenv may no longer be
        // valid once setenv changes the variable. An empty optional means the variable was not
        // set, which is different from being set to "".
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct SessionCase {
    const char* name;
    // For both variables nullptr removes the variable and "" sets it to an empty value; the cases
    // need that difference.
    const char* waylandDisplay;
    const char* sessionType;
    bool wayland;
};
// GoogleTest picks this up to show the case's name in its output instead of the raw bytes of the
// struct.
void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }


class DesktopSessionTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(DesktopSessionTest, RecognisesWaylandSessions) {
    const auto& c = GetParam();
    // Both variables are set or removed in each case, so the session of whoever runs the tests
    // cannot change the result.
    ScopedEnv wayland("WAYLAND_DISPLAY", c.waylandDisplay);
    ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
    EXPECT_EQ(DesktopSession::isWayland(), c.wayland);
}

// An empty WAYLAND_DISPLAY does not count as a Wayland session, and in "both" the display variable
// wins over a session type of x11.
INSTANTIATE_TEST_SUITE_P(Sessions, DesktopSessionTest,
                         ::testing::Values(SessionCase{"x11", nullptr, "x11", false},
                                           SessionCase{"unknown", nullptr, nullptr, false},
                                           SessionCase{"emptyWaylandDisplay", "", "tty", false},
                                           SessionCase{"waylandDisplay", "wayland-0", nullptr, true},
                                           SessionCase{"waylandType", nullptr, "wayland", true},
                                           SessionCase{"both", "wayland-1", "x11", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(X11AccessProbe, ReadsTheScreenAndFindsXTestOnARealDisplay) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
    EXPECT_TRUE(X11AccessProbe::screenReadable());
    EXPECT_TRUE(X11AccessProbe::hasInputInjection());
}

TEST(X11AccessProbe, ReportsNothingWithoutADisplay) {
    ScopedEnv display("DISPLAY", ":4093");  // no server listens there
    EXPECT_FALSE(X11AccessProbe::screenReadable());
    EXPECT_FALSE(X11AccessProbe::hasInputInjection());
}

TEST(LinuxPermissionPlatform, AWaylandSessionHasNeitherScreenNorInputEvenWithXwayland) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
    LinuxPermissionPlatform platform;
    {
        // The X11 baseline: with the same display all three answers are yes, so the refusals
        // further down must come from the Wayland variable. The platform object is the same one
        // throughout, so its answers have to follow the environment at each call, not at
        // construction.
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        ScopedEnv type("XDG_SESSION_TYPE", "x11");
        EXPECT_TRUE(platform.preflightScreenCapture());
        EXPECT_TRUE(platform.isProcessTrusted());
        EXPECT_TRUE(platform.preflightPostEvent());
    }
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(platform.preflightScreenCapture());
    EXPECT_FALSE(platform.isProcessTrusted());
    EXPECT_FALSE(platform.preflightPostEvent());
    EXPECT_FALSE(platform.openPrivacySettings("Privacy_ScreenCapture"));
}

TEST(PulseSourceProbe, CountsInputSourcesButNotMonitorsOfOutputs) {
    test::PrivatePulseServer pulse(false);
    // The probe and the platform get no server argument here; this variable is what points them at
    // the private server.
    ScopedEnv server("PULSE_SERVER", pulse.server().c_str());

    EXPECT_EQ(PulseSourceProbe::inputSourceCount(), std::optional<int>(0));  // only the sink's monitor
    LinuxPermissionPlatform platform;
    EXPECT_EQ(platform.microphoneAuthorization(), MicrophoneAuthorization::denied);
    EXPECT_EQ(platform.microphoneMissingReason(),
              "Este equipo no tiene ningún micrófono: el sonido solo ofrece los monitores de sus salidas. Conecta "
              "uno o activa una entrada de sonido y vuelve a comprobarlo.");

    // A null source is an input in its own right, not the monitor of a sink, so the count goes
    // from 0 to 1. The checks after it depend on the module having loaded, hence ASSERT.
    ASSERT_EQ(pulse.pactl({"load-module", "module-null-source", "source_name=probe_mic"}), 0);
    EXPECT_EQ(PulseSourceProbe::inputSourceCount(), std::optional<int>(1));
    EXPECT_EQ(platform.microphoneAuthorization(), MicrophoneAuthorization::authorized);
    EXPECT_EQ(platform.microphoneMissingReason(), "");

    pulse.kill();
    const auto started = std::chrono::steady_clock::now();
    // No answer gives an empty optional, not 0. Permission is denied either way, but the reason
    // shown to the user differs. The 2 s bound below leaves slack over the 0.5 passed here while
    // still catching a call that hangs.
    EXPECT_EQ(PulseSourceProbe::inputSourceCount(0.5), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(platform.microphoneAuthorization(), MicrophoneAuthorization::denied);
    EXPECT_EQ(platform.microphoneMissingReason(),
              "El servidor de sonido no responde, así que no se puede buscar un micrófono.");
}

TEST(LinuxPermissionPlatform, TheMicrophoneRequestAnswersAtOnce) {
    LinuxPermissionPlatform platform;
    int answered = 0;
    platform.requestMicrophoneAccess([&] { ++answered; });
    // Read straight after the call with no waiting, so the callback has to have run, exactly once,
    // before requestMicrophoneAccess returns.
    EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace tessam
