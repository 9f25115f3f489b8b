#include <gtest/gtest.h>

#include <ostream>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace tessam {
namespace {

bool inCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Sets (or with nullptr removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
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

#define REQUIRE_TEST_DISPLAY()                                                                  \
    do {                                                                                        \
        if (!std::getenv("TESSAM_TEST_DISPLAY")) {                                              \
            if (inCI()) FAIL() << "no test X display (run inside scripts/with-test-services)"; \
            GTEST_SKIP() << "no test X display";                                                \
        }                                                                                       \
    } while (0)

struct SessionCase {
    const char* name;
    const char* waylandDisplay;
    const char* sessionType;
    bool wayland;
};
void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }


class DesktopSessionTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(DesktopSessionTest, RecognisesWaylandSessions) {
    const auto& c = GetParam();
    ScopedEnv wayland("WAYLAND_DISPLAY", c.waylandDisplay);
    ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
    EXPECT_EQ(DesktopSession::isWayland(), c.wayland);
}

INSTANTIATE_TEST_SUITE_P(Sessions, DesktopSessionTest,
                         ::testing::Values(SessionCase{"x11", nullptr, "x11", false},
                                           SessionCase{"unknown", nullptr, nullptr, false},
                                           SessionCase{"emptyWaylandDisplay", "", "tty", false},
                                           SessionCase{"waylandDisplay", "wayland-0", nullptr, true},
                                           SessionCase{"waylandType", nullptr, "wayland", true},
                                           SessionCase{"both", "wayland-1", "x11", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(X11AccessProbe, ReadsTheScreenAndFindsXTestOnARealDisplay) {
    REQUIRE_TEST_DISPLAY();
    EXPECT_TRUE(X11AccessProbe::screenReadable());
    EXPECT_TRUE(X11AccessProbe::hasInputInjection());
}

TEST(X11AccessProbe, ReportsNothingWithoutADisplay) {
    ScopedEnv display("DISPLAY", ":4093");  // no server listens there
    EXPECT_FALSE(X11AccessProbe::screenReadable());
    EXPECT_FALSE(X11AccessProbe::hasInputInjection());
}

TEST(LinuxPermissionPlatform, AWaylandSessionHasNeitherScreenNorInputEvenWithXwayland) {
    REQUIRE_TEST_DISPLAY();
    LinuxPermissionPlatform platform;
    {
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

// A sound server of this test's own, so that no other test's sources interfere.
class PrivatePulseServer {
public:
    PrivatePulseServer() {
        char pattern[] = "/tmp/tessam-pulse-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::create_directories(dir_ / "run");
        chmod((dir_ / "run").c_str(), 0700);
        socket_ = (dir_ / "native").string();

        const std::string home = "HOME=" + (dir_ / "home").string();
        const std::string runtime = "XDG_RUNTIME_DIR=" + (dir_ / "run").string();
        const std::string protocol = "--load=module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                                         "--exit-idle-time=-1", "--disallow-exit", "--log-target=stderr",
                                         "--log-level=error", protocol, "--load=module-null-sink sink_name=probe"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string homeVar = home, runtimeVar = runtime;
        char* envp[] = {homeVar.data(), runtimeVar.data(), nullptr};
        if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 100 && !std::filesystem::exists(socket_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    ~PrivatePulseServer() {
        stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    std::string server() const { return "unix:" + socket_; }

    bool pactl(const std::string& arguments) const {
        const std::string command = "pactl -s '" + server() + "' " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    std::filesystem::path dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

TEST(PulseSourceProbe, CountsInputSourcesButNotMonitorsOfOutputs) {
    PrivatePulseServer pulse;
    ASSERT_TRUE(pulse.running()) << "pulseaudio did not start";
    ScopedEnv server("PULSE_SERVER", pulse.server().c_str());

    EXPECT_EQ(PulseSourceProbe::inputSourceCount(), std::optional<int>(0));  // only the sink's monitor
    LinuxPermissionPlatform platform;
    EXPECT_EQ(platform.microphoneAuthorization(), MicrophoneAuthorization::denied);

    ASSERT_TRUE(pulse.pactl("load-module module-null-source source_name=probe_mic"));
    EXPECT_EQ(PulseSourceProbe::inputSourceCount(), std::optional<int>(1));
    EXPECT_EQ(platform.microphoneAuthorization(), MicrophoneAuthorization::authorized);

    pulse.stop();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(PulseSourceProbe::inputSourceCount(0.5), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(platform.microphoneAuthorization(), MicrophoneAuthorization::denied);
}

TEST(LinuxPermissionPlatform, TheMicrophoneRequestAnswersAtOnce) {
    LinuxPermissionPlatform platform;
    int answered = 0;
    platform.requestMicrophoneAccess([&] { ++answered; });
    EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace tessam
