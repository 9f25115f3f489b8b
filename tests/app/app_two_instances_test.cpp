// Two copies of the real application, on two "computers" (network namespaces
// joined by a veth pair) that share one X display: one calls the other with
// its private link, the other accepts, and the caller sees the host's screen.
// Needs root (network namespaces); run inside scripts/with-test-services.
// Screenshots of each stage go to the artifacts folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "private_display.h"
#include "support/netns_pair.h"
#include "support/qt_application.h"
#include "support/service_gate.h"
#include "two_app_instances.h"

namespace tessam {
namespace {

class AppTwoInstances : public ::testing::Test {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
        ASSERT_TRUE(PrivateDisplay::ready()) << "Xvfb or openbox did not start";
        qtApplication();
        std::filesystem::create_directories(TESSAM_ARTIFACT_DIR);
        apps = std::make_unique<TwoAppInstances>(TESSAM_APP_BINARY);
        if (!apps->error().empty()) {
            if (test::inContinuousIntegration()) FAIL() << apps->error();
            GTEST_SKIP() << apps->error();
        }
    }

    std::string artifact(const std::string& name) { return std::string(TESSAM_ARTIFACT_DIR) + "/" + name; }

    // Ends both copies the way the system would; each ends cleanly.
    void expectCleanExits() {
        for (auto* instance : {apps->guest.get(), apps->host.get()}) {
            const auto status = instance->quit();
            ASSERT_TRUE(status) << "did not end; log:\n" << instance->log();
            EXPECT_EQ(*status, 0) << instance->log();
        }
    }

    std::unique_ptr<TwoAppInstances> apps;
};

TEST_F(AppTwoInstances, TheGuestCallsWithThePrivateLinkTheHostAcceptsAndTheGuestSeesTheHostsScreen) {
    ASSERT_EQ(apps->waitIdle(), "");
    EXPECT_TRUE(TwoAppInstances::shoot(0, artifact("two-idle.png")));
    const auto guestID = TwoAppInstances::deviceID(*apps->guest);
    const auto hostID = TwoAppInstances::deviceID(*apps->host);
    ASSERT_TRUE(guestID && hostID) << "device IDs not shown";
    // Each computer has its own machine, so its own ID.
    EXPECT_NE(*guestID, *hostID);

    ASSERT_EQ(apps->call(), "");
    const auto prompt = apps->waitIncoming();
    ASSERT_TRUE(prompt) << "no incoming call on the host; shown:" << apps->host->controls()->texts()
                        << "\nguest log:\n" << apps->guest->log();
    // The caller announces itself by its ID, then its computer's name.
    EXPECT_TRUE(prompt->startsWith(*guestID)) << prompt->toStdString();
    EXPECT_TRUE(TwoAppInstances::shoot(0, artifact("two-incoming.png")));

    ASSERT_EQ(apps->accept(), "");
    apps->drawPattern();
    // While it shares, the host's window gives way to its notice; opened, it shows the host's controls.
    ScreenControls& host = *apps->host->controls();
    ASSERT_TRUE(host.waitShown(QStringLiteral("Abrir controles"), 30)) << "no sharing notice; shown:" << host.texts();
    ASSERT_TRUE(host.click(QStringLiteral("Abrir controles")));
    EXPECT_TRUE(host.waitShown(QStringLiteral("Recoger controles")));
    EXPECT_TRUE(TwoAppInstances::shoot(0, artifact("two-host-notice.png")));

    ASSERT_TRUE(apps->waitPatternOnGuest(artifact("two-guest-remote.png")))
        << "the guest's window never showed the host's screen; guest log:\n"
        << apps->guest->log() << "\nhost log:\n"
        << apps->host->log();
    EXPECT_TRUE(apps->guestIdRowIntact(artifact("two-guest-remote.png"))) << "the picture covers the guest's bars";
    expectCleanExits();
}

}  // namespace
}  // namespace tessam
