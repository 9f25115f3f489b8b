// The controller on this machine's real services: Qt's main loop and timer,
// netlink, the interface list, logind, the journal and the clipboard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QMimeData>
#include <QGuiApplication>

#include "desktop/gui_clipboard.h"
#include "qt/qt_main_queue.h"
#include "support/gui_application.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

QGuiApplication& guiApplication() { return offscreenGuiApplication(); }

TEST(QtMainQueue, RunsWorkInOrderOnTheLoop) {
    guiApplication();
    QtMainQueue queue;
    std::vector<int> order;
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) queue.post([&order, i] { order.push_back(i); });
    });
    other.join();
    EXPECT_TRUE(order.empty());  // nothing runs before the loop does
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }, 5000));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    // Work for a context that is gone is dropped.
    auto* context = new QObject;
    QtMainQueue gone(context);
    delete context;
    bool ran = false;
    gone.post([&] { ran = true; });
    spinUntil([] { return false; }, 100);
    EXPECT_FALSE(ran);
}

// Runs the probe inside a network namespace whose only interface is one end of
// a veth pair with a private address, and returns what it printed.
std::string probeInNamespace(int& status) {
    const std::string ns = "tessam-ds-" + std::to_string(::getpid());
    auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
    struct Cleanup {
        std::string ns;
        ~Cleanup() { std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str()); }
    } cleanup{ns};
    if (!run("ip netns add " + ns) || !run("ip -n " + ns + " link add dsA type veth peer name dsB") ||
        !run("ip -n " + ns + " addr add 10.231.9.1/24 dev dsA") || !run("ip -n " + ns + " link set dsA up") ||
        !run("ip -n " + ns + " link set dsB up") || !run("ip -n " + ns + " link set lo up"))
        return "";
    std::string output;
    auto* pipe = ::popen(("ip netns exec " + ns + " " TESSAM_DESKTOP_PROBE " 2>/dev/null").c_str(), "r");
    if (!pipe) return "";
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    status = ::pclose(pipe);
    return output;
}

TEST(DesktopServices, TheControllerListensOnTheMachinesPrivateAddress) {
    if (geteuid() != 0) {
        if (std::getenv("CI")) FAIL() << "network namespaces need root";
        GTEST_SKIP() << "network namespaces need root";
    }
    int status = -1;
    auto output = probeInNamespace(status);
    EXPECT_EQ(status, 0) << output;
    // The veth end counts as wired Ethernet, and its private address is the invitation's.
    EXPECT_NE(output.find("network=1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("status=Listo para llamar por ID o enlace y recibir solicitudes.\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("link=ulk1://10.231.9.1:"), std::string::npos) << output;
}

TEST(GuiClipboard, PlainTextAndTheSecretMark) {
    guiApplication();
    GuiClipboard clipboard;
    clipboard.setText("ulk1://10.0.0.5:52000#secreto", true);
    auto* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text().toStdString(), "ulk1://10.0.0.5:52000#secreto");
    EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    clipboard.setText("123456789012", false);
    data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text().toStdString(), "123456789012");
    EXPECT_FALSE(data->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
}

}  // namespace
}  // namespace tessam
