/*
 * Drives a quit coordinator by hand and checks when it lets the process end. The fixture hands it
 * two callbacks that just count: one for an orderly quit, one for a forced end with an exit
 * status. Requests come in as a shortcut, a closed window, a signal or Qt's own quit event, and
 * meet a hook that stays unfinished until the test calls the stored callback, so each test decides
 * how long the shutdown lasts. The last test uses real process signals, and therefore saves and
 * restores the handler it replaces.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quit_coordinator.h"
#include "shell/app_delegate.h"
#include "shell/notice_window_system.h"
#include "shell/sharing_notice.h"
#include "signal_watcher.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

// Gives queued work several turns of the event loop before a check that something did not happen.
// There is no condition to wait for in that case, so the number of turns is fixed.
void spin() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class QuitCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override { qtApplication(); }

    // A quit hook that only finishes when the test says so.
    void installSlowHook() {
        // Keeping the callback instead of calling it holds the coordinator in its finishing phase.
        // Tests wait until finishHook is set before they call it, because calling an empty
        // std::function throws.
        delegate->beforeQuit = [this](std::function<void()> finished) {
            ++hookRuns;
            finishHook = std::move(finished);
        };
    }

    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
    int quits = 0;
    std::vector<int> forced;
    // Members are built in the order they are declared, so the delegate and the two results the
    // callbacks write to must stand above the coordinator.
    QuitCoordinator coordinator{delegate, [this] { ++quits; }, [this](int status) { forced.push_back(status); }};
    int hookRuns = 0;
    std::function<void()> finishHook;
};

TEST_F(QuitCoordinatorTest, WithoutAHookEveryRoadQuitsAtOnceAndOnlyOnce) {
    coordinator.requestQuit();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(coordinator.phase(), QuitCoordinator::Phase::quitting);
    // Each of the other roads is tried after the quit has begun; the count must stay at 1 even
    // after queued events have run.
    coordinator.requestQuit();
    coordinator.lastWindowClosed();
    coordinator.signalReceived(SIGTERM);
    spin();
    EXPECT_EQ(quits, 1);
}

TEST_F(QuitCoordinatorTest, WithAHookTheProcessQuitsOnceAfterItFinishes) {
    installSlowHook();
    coordinator.requestQuit();
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(coordinator.phase(), QuitCoordinator::Phase::finishing);
    // The phase changes at once, but the hook may be started from a later turn of the event loop,
    // so the test waits for it.
    ASSERT_TRUE(spinUntil([&] { return bool(finishHook); }));

    finishHook();
    ASSERT_TRUE(spinUntil([&] { return quits == 1; }));
    spin();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(hookRuns, 1);
    EXPECT_TRUE(forced.empty());
}

struct WaitCase {
    const char* name;
    std::function<void(QuitCoordinator&)> request;
};
void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }


class QuitCoordinatorWaitTest : public QuitCoordinatorTest, public ::testing::WithParamInterface<WaitCase> {};

// A recording or a partial file is never cut off by a second request while the hook runs.
TEST_P(QuitCoordinatorWaitTest, LaterRequestsWaitForTheRunningHook) {
    installSlowHook();
    coordinator.requestQuit();
    ASSERT_TRUE(spinUntil([&] { return bool(finishHook); }));

    // Asked twice on purpose: a second signal forces the end, and these requests must not be
    // counted in the same way.
    GetParam().request(coordinator);
    GetParam().request(coordinator);
    spin();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(forced.empty());
    EXPECT_EQ(hookRuns, 1);

    finishHook();
    ASSERT_TRUE(spinUntil([&] { return quits == 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, QuitCoordinatorWaitTest,
    ::testing::Values(WaitCase{"quitShortcut", [](QuitCoordinator& c) { c.requestQuit(); }},
                      WaitCase{"windowClosed", [](QuitCoordinator& c) { c.lastWindowClosed(); }},
                      WaitCase{"eventLoopQuit",
                               [](QuitCoordinator& c) {
                                   QEvent quit(QEvent::Quit);
                                   // True from an event filter stops the event, so Qt does not act
                                   // on the quit while the hook runs.
                                   EXPECT_TRUE(c.eventFilter(QCoreApplication::instance(), &quit));
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuitCoordinatorTest, OneSignalWaitsForTheHookAndASecondForcesTheEnd) {
    installSlowHook();
    coordinator.signalReceived(SIGTERM);
    ASSERT_TRUE(spinUntil([&] { return bool(finishHook); }));
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(forced.empty());

    coordinator.signalReceived(SIGTERM);
    // The status follows the shell's convention of 128 plus the signal number: SIGTERM is 15,
    // which gives 143. The orderly callback is not called as well.
    EXPECT_EQ(forced, std::vector<int>{128 + SIGTERM});
    EXPECT_EQ(quits, 0);
}

TEST_F(QuitCoordinatorTest, ASignalDuringAQuitStartedByTheUserStillWaits) {
    installSlowHook();
    coordinator.requestQuit();
    // Signals are counted apart from other requests. This is the first one, though a quit is
    // already under way, so it waits; the next one forces the end.
    coordinator.signalReceived(SIGINT);
    spin();
    EXPECT_TRUE(forced.empty());
    coordinator.signalReceived(SIGINT);
    EXPECT_EQ(forced, std::vector<int>{128 + SIGINT});
}

TEST_F(QuitCoordinatorTest, ClosingTheLastWindowQuitsOnlyWhileTheNoticeIsHidden) {
    auto notice = std::make_shared<SharingNotice>(std::make_shared<HeadlessNoticeWindowSystem>(), nullptr);
    // No timer is needed: a recording mark keeps the notice from scheduling its collapse.
    notice->setRecording(true);
    notice->show([] {}, QString());
    delegate->sharingNotice = notice;
    ASSERT_TRUE(notice->isShowing());
    coordinator.lastWindowClosed();
    spin();
    EXPECT_EQ(quits, 0);
    // The refused close must leave the phase at running, or the close after dismiss could not
    // start a quit.
    EXPECT_EQ(coordinator.phase(), QuitCoordinator::Phase::running);

    notice->dismiss();
    coordinator.lastWindowClosed();
    EXPECT_EQ(quits, 1);
}

TEST_F(QuitCoordinatorTest, TheEventLoopsOwnQuitGoesThroughTheHookAndPassesAfterIt) {
    installSlowHook();
    QEvent quit(QEvent::Quit);
    EXPECT_TRUE(coordinator.eventFilter(QCoreApplication::instance(), &quit));
    EXPECT_EQ(coordinator.phase(), QuitCoordinator::Phase::finishing);
    ASSERT_TRUE(spinUntil([&] { return bool(finishHook); }));
    finishHook();
    ASSERT_TRUE(spinUntil([&] { return quits == 1; }));

    QEvent again(QEvent::Quit);
    // Once the hook has finished, the same kind of event is let through, so that Qt's own quit can
    // complete. Unrelated events pass too.
    EXPECT_FALSE(coordinator.eventFilter(QCoreApplication::instance(), &again));
    QEvent other(QEvent::Timer);
    EXPECT_FALSE(coordinator.eventFilter(QCoreApplication::instance(), &other));
}

TEST(SignalWatcher, DeliversProcessSignalsOnTheMainThreadAndRestoresTheOldHandler) {
    qtApplication();
    struct sigaction ignore {};
    // Ignoring the signal is a setting that differs from the default, so the check at the end can
    // tell a restored handler from one merely reset.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    sigaction(SIGUSR1, &ignore, &before);
    {
        SignalWatcher watcher({SIGUSR1});
        ASSERT_TRUE(watcher.isWatching());
        std::vector<int> received;
        QObject::connect(&watcher, &SignalWatcher::received, [&](int number) { received.push_back(number); });
        raise(SIGUSR1);
        raise(SIGUSR1);
        // Two raises must give two deliveries, not one merged notice, and they arrive through the
        // event loop rather than inside raise.
        ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
        EXPECT_EQ(received, (std::vector<int>{SIGUSR1, SIGUSR1}));

        SignalWatcher second({SIGUSR2});
        EXPECT_FALSE(second.isWatching());  // one per process
    }
    // The watcher is gone by now, so its destructor has run. With a null new action, sigaction
    // just reads the current one.
    struct sigaction after {};
    sigaction(SIGUSR1, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
}  // namespace tessam
