/*
 * Runs a SharingNotice on a fake window system and a timer moved by hand, so five seconds pass in
 * one call. The notice is one panel with three forms: a 240 x 30 bar, an 18 x 18 dot and a 288 x
 * 350 sheet, which keep a common top right corner unless the screen edge forbids it. show() makes
 * the panel and hides the main windows, a wait turns the bar into the dot, and dismiss() undoes it
 * all. Events of the view go through notice->state(), and the log of the window system keeps the
 * order of what happened to the windows.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>
#include <vector>

#include "shell/app_delegate.h"
#include "shell/sharing_notice.h"
#include "support/fake_notice_window_system.h"
#include "support/manual_main_timer.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

// A 1920 x 1080 screen whose top 30 pixels are a panel of the desktop.
const QRectF screen(0, 30, 1920, 1050);

// As in Qt, y grows downwards: the visible frame runs from x 0 to 1920 and from y 30 to 1080.
class SharingNoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main screen decides where show() puts the bar; the panel's screen limits the sheet
        // when it opens.
        windows->mainScreen = screen;
        windows->panelScreen = screen;
    }

    // Drops the notice while the other members still exist, since its stop action captures the
    // fixture. Resetting a notice that a test already dropped does nothing.
    void TearDown() override { notice.reset(); }

    // Valid only while a panel is up, that is between show() and dismiss().
    FakeNoticeWindowSystem::Panel& panel() {
        EXPECT_NE(windows->livePanel, nullptr);
        return *windows->livePanel;
    }
    QRectF frame() { return panel().frame(); }
    void show() {
        notice->show([this] { ++stops; }, QStringLiteral("HostControls"));
    }

    std::shared_ptr<FakeNoticeWindowSystem> windows = std::make_shared<FakeNoticeWindowSystem>();
    std::shared_ptr<ManualMainTimer> timer = std::make_shared<ManualMainTimer>();
    // Must stay below windows and timer: members are initialised in order of declaration and this
    // one is built from them.
    std::shared_ptr<SharingNotice> notice = std::make_shared<SharingNotice>(windows, timer);
    int stops = 0;
};

TEST_F(SharingNoticeTest, ShowPutsTheBarAtTheTopRightAndHidesTheMainWindows) {
    // Of these three only "main" is both visible and able to be a main window, so it alone is
    // hidden and remembered.
    auto main = windows->addWindow("main");
    auto hidden = windows->addWindow("hidden", /*visible=*/false);
    auto tool = windows->addWindow("tool", true, /*mainCapable=*/false);
    // Leftovers from an earlier use, set on purpose: show() has to clear both.
    notice->state().setExpanded(true);
    notice->state().setHovered(true);

    ASSERT_FALSE(notice->isShowing());
    show();

    ASSERT_NE(notice->panel(), nullptr);
    EXPECT_TRUE(notice->isShowing());
    // The x is 1920 - 240 - 16 = 1664 and the y is 30 + 16 = 46: a margin of 16 from the top right
    // corner of the visible frame.
    EXPECT_EQ(frame(), QRectF(1920 - 256, 30 + 16, 240, 30));
    EXPECT_TRUE(panel().visible);
    EXPECT_FALSE(main->visible);
    EXPECT_TRUE(tool->visible);
    ASSERT_EQ(notice->hiddenWindows().size(), 1u);
    EXPECT_EQ(notice->hiddenWindows()[0], main);
    // The panel comes to the front before the main window goes, so at no moment are both away.
    EXPECT_EQ(windows->log->events, (std::vector<std::string>{"front panel", "out main"}));
    EXPECT_FALSE(notice->state().expanded());
    EXPECT_FALSE(notice->state().compact());
    EXPECT_FALSE(notice->state().hovered());
    EXPECT_TRUE(notice->state().resize);
    EXPECT_EQ(panel().content.state, &notice->state());
    EXPECT_EQ(panel().content.controls, QStringLiteral("HostControls"));
    EXPECT_EQ(timer->pending(), 1);

    panel().content.onStop();
    EXPECT_EQ(stops, 1);
}

TEST_F(SharingNoticeTest, ASecondShowKeepsTheFirstPanelAndCallbacks) {
    show();
    auto* first = windows->livePanel;
    notice->show([] { FAIL() << "the second stop action must not be used"; }, QStringLiteral("Other"));
    // The count is needed beside the pointer, because a new panel could land at the address of a
    // freed one.
    EXPECT_EQ(windows->panelsMade, 1);
    EXPECT_EQ(windows->livePanel, first);
    EXPECT_EQ(panel().content.controls, QStringLiteral("HostControls"));
    panel().content.onStop();
    EXPECT_EQ(stops, 1);
}

TEST_F(SharingNoticeTest, WithoutAMainScreenThePanelStartsAtTheOrigin) {
    windows->mainScreen.reset();
    show();
    // Without a frame to measure from there is no margin either, only the size of the bar.
    EXPECT_EQ(frame(), QRectF(0, 0, 240, 30));
}

TEST_F(SharingNoticeTest, TheBarCollapsesToTheDotAfterFiveSecondsKeepingItsTopRightCorner) {
    show();
    const QRectF bar = frame();
    timer->advance(4.9);
    EXPECT_FALSE(notice->state().compact());
    EXPECT_EQ(frame(), bar);

    timer->advance(0.2);
    EXPECT_TRUE(notice->state().compact());
    // For a QRectF, right() is x plus width: 1664 + 240 = 1904. The dot therefore starts at 1904 -
    // 18 = 1886, with its top still at 46.
    EXPECT_EQ(frame(), QRectF(bar.right() - 18, bar.top(), 18, 18));
    EXPECT_EQ(timer->pending(), 0);
}

TEST_F(SharingNoticeTest, HoveringCancelsTheCollapseAndLeavingStartsANewWait) {
    show();
    timer->advance(3);
    notice->state().pointerInside(true);
    EXPECT_TRUE(notice->state().hovered());
    timer->advance(10);
    EXPECT_FALSE(notice->state().compact());

    // Leaving starts a full wait of five seconds, not the two that were left when the pointer came
    // in at three.
    notice->state().pointerInside(false);
    timer->advance(4.9);
    EXPECT_FALSE(notice->state().compact());
    timer->advance(0.2);
    EXPECT_TRUE(notice->state().compact());
}

TEST_F(SharingNoticeTest, ShowControlsOnTheDotOpensTheSheetUnderTheSameCorner) {
    show();
    timer->advance(5);
    ASSERT_TRUE(notice->state().compact());
    const QRectF dot = frame();
    const int fronts = panel().frontCount;

    notice->showControls();
    EXPECT_TRUE(notice->state().expanded());
    EXPECT_FALSE(notice->state().compact());
    // The sheet hangs from the dot's corner: 1904 - 288 = 1616, top still 46.
    EXPECT_EQ(frame(), QRectF(dot.right() - 288, dot.top(), 288, 350));
    EXPECT_EQ(panel().frontCount, fronts + 1);
    // An open sheet does not collapse, however long it stays.
    timer->advance(60);
    EXPECT_TRUE(notice->state().expanded());
    EXPECT_FALSE(notice->state().compact());
}

TEST_F(SharingNoticeTest, HideControlsReturnsToTheBarAndHidesTheWindowsAgain) {
    auto main = windows->addWindow("main");
    show();
    notice->showControls();
    main->visible = true;  // something showed it meanwhile
    windows->log->events.clear();

    notice->hideControls();
    EXPECT_FALSE(notice->state().expanded());
    EXPECT_EQ(frame().size(), QSizeF(240, 30));
    EXPECT_EQ(frame().right(), 1920 - 16);
    EXPECT_FALSE(main->visible);
    // The panel is resized before it comes to the front, and the main window, shown again in
    // between, goes out last.
    EXPECT_EQ(windows->log->events, (std::vector<std::string>{"frame", "front panel", "out main"}));
    // Closing the sheet starts the wait for the collapse anew.
    timer->advance(5);
    EXPECT_TRUE(notice->state().compact());
}

struct ClampCase {
    const char* name;
    QRectF start;                    // where the user left the dot
    // With no value there is nothing to clamp against, and the sheet stays where the dot's corner
    // puts it.
    std::optional<QRectF> screen;    // visible frame of the screen under it
    QRectF sheet;                    // where the sheet must be
};
void PrintTo(const ClampCase& c, std::ostream* out) { *out << c.name; }


class SharingNoticeClampTest : public SharingNoticeTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(SharingNoticeClampTest, TheSheetStaysInsideTheVisibleFrameExceptAtTheTop) {
    const auto& c = GetParam();
    show();
    // Lets the bar become the dot first, because the cases give positions of a dot.
    timer->advance(5);
    windows->panelScreen = c.screen;
    // Plays the user dragging the dot, so the sheet must open from the panel's current frame and
    // not from where show() put it.
    panel().moveTo(c.start);

    notice->showControls();
    EXPECT_EQ(frame(), c.sheet) << c.name;
}

// Left edge: the dot ends at 5 + 18 = 23, the sheet would start at 23 - 288 = -265 and is moved to
// 0. Bottom edge: 1060 + 350 passes 1080, so the top moves up to 730. Right edge: 1915 + 18 - 288
// = 1645 is moved back to 1632. Above the top, y 10 is kept although the frame starts at 30.
INSTANTIATE_TEST_SUITE_P(
    Edges, SharingNoticeClampTest,
    ::testing::Values(
        ClampCase{"left edge", QRectF(5, 500, 18, 18), screen, QRectF(0, 500, 288, 350)},
        ClampCase{"bottom edge", QRectF(900, 1060, 18, 18), screen, QRectF(900 + 18 - 288, 1080 - 350, 288, 350)},
        ClampCase{"bottom left corner", QRectF(2, 1062, 18, 18), screen, QRectF(0, 1080 - 350, 288, 350)},
        ClampCase{"above the top", QRectF(900, 10, 18, 18), screen, QRectF(900 + 18 - 288, 10, 288, 350)},
        ClampCase{"right edge", QRectF(1915, 400, 18, 18), screen, QRectF(1920 - 288, 400, 288, 350)},
        ClampCase{"no screen", QRectF(-50, 2000, 18, 18), std::nullopt, QRectF(-50 + 18 - 288, 2000, 288, 350)}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest does not accept spaces in test names, so "left edge" becomes "left_edge".
        for (auto& ch : name) {
            if (ch == ' ') ch = '_';
        }
        return name;
    });

TEST_F(SharingNoticeTest, DismissBringsBackExactlyTheHiddenWindowsInOrderOnce) {
    auto first = windows->addWindow("first");
    auto second = windows->addWindow("second");
    // Not visible when show() runs, so it is not remembered and dismiss() must not bring it up.
    windows->addWindow("closed", false);
    show();
    windows->addWindow("later");  // shown while the notice was up: not ours to restore
    windows->log->events.clear();

    notice->dismiss();
    EXPECT_EQ(notice->panel(), nullptr);
    EXPECT_EQ(windows->livePanel, nullptr);
    EXPECT_FALSE(notice->isShowing());
    EXPECT_FALSE(notice->state().resize);
    EXPECT_TRUE(notice->hiddenWindows().empty());
    EXPECT_EQ(notice->collapseTask(), nullptr);
    EXPECT_EQ(timer->pending(), 0);
    // The panel leaves first, then the windows return in the order in which they were hidden.
    EXPECT_EQ(windows->log->events, (std::vector<std::string>{"out panel", "front first", "front second"}));

    windows->log->events.clear();
    notice->dismiss();
    EXPECT_TRUE(windows->log->events.empty());
    // The collapse was cancelled, so time passing after dismiss() must not change the state.
    timer->advance(10);
    EXPECT_FALSE(notice->state().compact());
}

TEST_F(SharingNoticeTest, OperationsWithoutAPanelDoNothing) {
    notice->showControls();
    EXPECT_FALSE(notice->state().expanded());
    notice->hideControls();
    notice->dismiss();
    EXPECT_TRUE(windows->log->events.empty());
    EXPECT_EQ(timer->pending(), 0);
    EXPECT_EQ(windows->panelsMade, 0);
}

TEST_F(SharingNoticeTest, ARecordingMarkedBeforeShowKeepsTheBarFromCollapsing) {
    notice->setRecording(true);
    EXPECT_TRUE(notice->state().recording());
    show();
    // show() clears expanded, compact and hovered, but a recording marked earlier has to survive
    // it.
    EXPECT_TRUE(notice->state().recording());
    EXPECT_EQ(timer->pending(), 0);
    timer->advance(30);
    EXPECT_FALSE(notice->state().compact());

    // The end of the recording starts the wait that was held back.
    notice->setRecording(false);
    timer->advance(5);
    EXPECT_TRUE(notice->state().compact());
}

TEST_F(SharingNoticeTest, RecordingTurnsTheDotBackIntoTheBar) {
    show();
    timer->advance(5);
    ASSERT_TRUE(notice->state().compact());
    const QRectF dot = frame();
    notice->setRecording(true);
    EXPECT_FALSE(notice->state().compact());
    // 1904 - 240 = 1664, exactly where the bar was before it collapsed.
    EXPECT_EQ(frame(), QRectF(dot.right() - 240, dot.top(), 240, 30));
}

TEST_F(SharingNoticeTest, StoppingARecordingOnTheSheetLeavesTheSheetOpen) {
    show();
    notice->setRecording(true);
    notice->showControls();
    notice->setRecording(false);
    EXPECT_TRUE(notice->state().expanded());
    EXPECT_EQ(frame().size(), QSizeF(288, 350));
    // With the sheet open, the end of a recording must not start a wait.
    EXPECT_EQ(timer->pending(), 0);
}

TEST_F(SharingNoticeTest, TheViewsToggleGoesFromTheDotToTheSheetAndBack) {
    show();
    timer->advance(5);
    // The change begins in the state here, as it would from the view; the new frame shows that the
    // notice follows it.
    notice->state().toggleControls();
    EXPECT_TRUE(notice->state().expanded());
    EXPECT_FALSE(notice->state().compact());
    EXPECT_EQ(frame().size(), QSizeF(288, 350));

    // Back to the bar with the pointer still over it: the collapse waits for it to leave.
    notice->state().pointerInside(true);
    notice->state().toggleControls();
    EXPECT_FALSE(notice->state().expanded());
    EXPECT_EQ(frame().size(), QSizeF(240, 30));
    timer->advance(10);
    EXPECT_FALSE(notice->state().compact());
    notice->state().pointerInside(false);
    timer->advance(5);
    EXPECT_TRUE(notice->state().compact());
}

// Closing the sheet and the pointer leaving would each start a wait if nothing were being
// recorded.
TEST_F(SharingNoticeTest, WhileRecordingNeitherTheToggleNorLeavingStartsACollapse) {
    show();
    notice->setRecording(true);
    notice->state().toggleControls();
    notice->state().toggleControls();
    notice->state().pointerInside(true);
    notice->state().pointerInside(false);
    EXPECT_EQ(timer->pending(), 0);
}

TEST_F(SharingNoticeTest, ACollapseThatWakesAfterTheSheetOpenedChangesNothing) {
    show();
    // The sheet opened through the state alone (no cancellation): the wake-up checks again.
    notice->state().setExpanded(true);
    timer->advance(5);
    EXPECT_FALSE(notice->state().compact());
    // setExpanded() alone does not resize the panel, unlike toggleControls(), so the frame is
    // still the bar's.
    EXPECT_EQ(frame().size(), QSizeF(240, 30));
}

// While the notice is up the main windows are hidden, so a rule that quits with the last window
// would end the app in the middle of sharing.
TEST_F(SharingNoticeTest, TheLastWindowRuleFollowsTheNotice) {
    AppDelegate delegate;
    EXPECT_TRUE(delegate.quitsWhenLastWindowCloses());
    delegate.sharingNotice = notice;
    EXPECT_TRUE(delegate.quitsWhenLastWindowCloses());
    show();
    EXPECT_FALSE(delegate.quitsWhenLastWindowCloses());
    notice->dismiss();
    EXPECT_TRUE(delegate.quitsWhenLastWindowCloses());
}

TEST_F(SharingNoticeTest, ANoticeThatGoesAwayTakesItsPanelAndCallbacksWithIt) {
    show();
    auto resize = notice->state().resize;
    std::weak_ptr<const SharingNotice> gone = notice;
    AppDelegate delegate;
    delegate.sharingNotice = notice;
    notice.reset();
    // Expiring here shows that neither the delegate nor the pending collapse nor the copied
    // callback owns the notice.
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(delegate.quitsWhenLastWindowCloses());
    EXPECT_EQ(windows->livePanel, nullptr);
    EXPECT_EQ(timer->pending(), 0);
    resize();  // holds the notice weakly: nothing happens
}

TEST(SharingNoticeDefault, UsesTheInstalledWindowSystem) {
    qtApplication();  // for the Qt timer of the collapse
    auto windows = std::make_shared<FakeNoticeWindowSystem>();
    NoticeWindowSystem::install(windows);
    {
        auto notice = std::make_shared<SharingNotice>();
        notice->show([] {}, QString());
        EXPECT_EQ(windows->panelsMade, 1);
        notice->dismiss();
    }
    // Ends the use of the fake for the whole process. A notice made now still gets a panel, at the
    // origin because no screen is known.
    NoticeWindowSystem::install(nullptr);
    auto headless = std::make_shared<SharingNotice>();
    headless->show([] {}, QString());
    ASSERT_NE(headless->panel(), nullptr);
    EXPECT_EQ(headless->panel()->frame(), QRectF(0, 0, 240, 30));
    EXPECT_TRUE(headless->isShowing());
    headless->dismiss();
    EXPECT_FALSE(headless->isShowing());
}

// Says of every press what the test set.
class ScriptedInjectedInput final : public InjectedInputFilter {
public:
    bool lastPressInjected() const override { return injected; }
    bool injected = false;
};

TEST_F(SharingNoticeTest, TheViewLearnsWhetherAPressWasInjected) {
    // Until a filter is installed, every press is the user's own.
    EXPECT_FALSE(notice->state().lastPressInjected());
    auto filter = std::make_shared<ScriptedInjectedInput>();
    notice->setInjectedInputFilter(filter);
    // The answer flips both ways between rounds, so one kept from an earlier round would be
    // noticed. It must also hold after dismiss(), without a panel.
    for (bool injected : {true, false, true}) {
        filter->injected = injected;
        show();
        EXPECT_EQ(notice->state().lastPressInjected(), injected);
        notice->dismiss();
        EXPECT_EQ(notice->state().lastPressInjected(), injected);
    }
}

}  // namespace
}  // namespace tessam
