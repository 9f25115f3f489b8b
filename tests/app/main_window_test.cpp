/*
 * Checks the main window from the outside: each test prepares the tessam model, calls load() to
 * build the window, then reads items by object name or acts on them and looks at the model again.
 * Fields assigned directly are set before load(); later changes to what the window shows go
 * through set() or a setter. Steps that finish in the event loop, such as alerts and full screen,
 * are awaited with waitFor(), while effects of a directly invoked signal are checked at once. Two
 * parameterised suites cover the footer's line and the session label's fit.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QColor>
#include <QMetaObject>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <optional>
#include <string>

#include "main_window_fixture.h"
#include "shell/notice_window_system.h"
#include "shell/sharing_notice.h"

// Pulls the statically linked QML module into the test binary, since nothing else in this file
// refers to it by symbol. It stays at global scope because the macro declares the plugin's
// function there; inside a namespace it would name another symbol and fail to link.
Q_IMPORT_QML_PLUGIN(NimbrelPlugin)

namespace tessam {
namespace {

// Renders in memory, so these tests need no display.
class MainWindowTest : public MainWindowFixture {
protected:
    MainWindowTest() : MainWindowFixture(/*offscreen=*/true) {}
};

TEST_F(MainWindowTest, TheWindowHasItsTitleAndMinimumSize) {
    load();
    EXPECT_EQ(window->title(), QStringLiteral("Nimbrel Remote Tessam"));
    EXPECT_EQ(window->minimumSize(), QSize(950, 620));
    // The window may open larger than its minimum, so these are lower bounds.
    EXPECT_GE(window->width(), 950);
    EXPECT_GE(window->height(), 620);
}

TEST_F(MainWindowTest, TheIdRowShowsTheDeviceIdAsPlainTextAndCopiesIt) {
    tessam.deviceID = QStringLiteral("<b>987</b> 654 321 000");
    load();
    EXPECT_EQ(text("deviceID"), QStringLiteral("<b>987</b> 654 321 000"));
    // A QML Text keeps its source string whatever its format, so the comparison above would pass
    // even if the tags were rendered as bold. The format check rules that out.
    EXPECT_EQ(find("deviceID")->property("textFormat").toInt(), int(Qt::PlainText));
    tessam.set("deviceID", QStringLiteral("ID no disponible"));
    EXPECT_EQ(text("deviceID"), QStringLiteral("ID no disponible"));

    // Emits the button's clicked signal directly, without a mouse event. The handler runs before
    // the call returns, so the count can be read on the next line, but the button's visibility and
    // enabled state are not tested this way.
    QMetaObject::invokeMethod(find("copyIdButton"), "clicked");
    EXPECT_EQ(tessam.copies, 1);
    EXPECT_EQ(text("copyIdButton"), QStringLiteral("Copiar ID"));
}

// One footer situation. The name doubles as the test's suffix, so it must be unique and hold only
// characters GoogleTest accepts there.
struct FooterCase {
    const char* name;
    bool controlOnHost;
    std::optional<QString> epoch;
    QString expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes of the struct.
void PrintTo(const FooterCase& c, std::ostream* out) { *out << c.name; }


class FooterTest : public MainWindowTest, public ::testing::WithParamInterface<FooterCase> {};

TEST_P(FooterTest, TheFooterShowsTheControlWarningTheTypingHintOrTheStatus) {
    const auto& c = GetParam();
    tessam.status = QStringLiteral("Sesión detenida.");
    tessam.controlOnHost = c.controlOnHost;
    tessam.controlEpoch = c.epoch.value_or(QString());
    load();
    EXPECT_EQ(text("footerText"), c.expected);
    EXPECT_EQ(find("footerText")->property("maximumLineCount").toInt(), 2);
    EXPECT_EQ(find("footerText")->property("textFormat").toInt(), int(Qt::PlainText));
}

// The rows fix the precedence: the control warning wins over the typing hint, and the status shows
// when neither applies. hostWins sets both controlOnHost and epoch 7 and still expects the
// warning.
INSTANTIATE_TEST_SUITE_P(
    Lines, FooterTest,
    ::testing::Values(
        FooterCase{"status", false, std::nullopt, QStringLiteral("Sesión detenida.")},
        FooterCase{"hostGranted", true, std::nullopt,
                   QStringLiteral("CONTROL REMOTO ACTIVO · Revócalo en la barra superior")},
        FooterCase{"guestHolds", false, QStringLiteral("7"),
                   QStringLiteral("Ratón y teclado remotos · Haz clic en la imagen para escribir")},
        FooterCase{"hostWins", true, QStringLiteral("7"),
                   QStringLiteral("CONTROL REMOTO ACTIVO · Revócalo en la barra superior")}),
    [](const auto& info) { return std::string(info.param.name); });

struct SessionLabelCase {
    const char* name;
    int role;  // 0 host, 1 guest
    QString epoch;
    bool panel;
    bool recording;
    QString label;
    bool whole;  // shown whole in the bar; otherwise whole in its help
};
void PrintTo(const SessionLabelCase& c, std::ostream* out) { *out << c.name; }

class SessionLabelTest : public MainWindowTest, public ::testing::WithParamInterface<SessionLabelCase> {};

// At the window's default size the session's label is read whole: in the bar
// where it has room, otherwise cut in the middle with the whole of it in the
// help of the session light.
TEST_P(SessionLabelTest, TheSessionLabelIsReadWholeAtTheDefaultSize) {
    const auto& c = GetParam();
    tessam.connected = true;
    tessam.active = true;
    tessam.role = c.role;
    tessam.controlEpoch = c.epoch;
    tessam.recordingActive = c.recording;
    tessam.sessionLabel = c.label;
    tessam.status = QStringLiteral("Sesión con 123 456 789 012 por la red local.");
    tessam.setSettings(c.panel);
    load();
    // The whole column below holds for this width only. If the default changes, the test stops
    // here instead of reporting confusing label results.
    ASSERT_EQ(window->width(), 1180);
    // Layouts and text elision settle when the window polishes its items; reading width or
    // truncated earlier could give values from before the layout.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    auto* label = find<QQuickItem>("barSessionLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), c.label);
    const bool truncated = label->property("truncated").toBool();
    EXPECT_EQ(!truncated, c.whole) << "the label has " << label->width() << " px";
    if (truncated) {
        // Both ends stay in sight, and the light's help holds it whole.
        EXPECT_EQ(label->property("elide").toInt(), int(Qt::ElideMiddle));
        // A cut label puts its full text on the help's first line, above the status.
        EXPECT_EQ(text("barSessionHelp"), c.label + QStringLiteral("\n") + tessam.status);
    } else {
        // truncated reports cuts made by elision or a line limit, not text that simply spills over
        // its item, so the content is measured too. Half a pixel allows for fractional text
        // metrics.
        EXPECT_LE(label->property("contentWidth").toReal(), label->width() + 0.5);
        EXPECT_LE(label->property("contentHeight").toReal(), label->height() + 0.5);
        EXPECT_EQ(text("barSessionHelp"), tessam.status);
    }
}

// The same label is whole when idle and with the panel open, yet cut in both rows that record, so
// the recording state is what costs it the room. The last row cuts a longer label under the same
// conditions on the host's side.
INSTANTIATE_TEST_SUITE_P(
    Bars, SessionLabelTest,
    ::testing::Values(
        SessionLabelCase{"idle", 0, {}, false, false, QStringLiteral("Sesión conectada"), true},
        SessionLabelCase{"panelOpen", 0, {}, true, false, QStringLiteral("Sesión conectada"), true},
        SessionLabelCase{"recording", 0, {}, false, true, QStringLiteral("Sesión conectada"), false},
        SessionLabelCase{"guestWithControlPanelOpenRecording", 1, QStringLiteral("7"), true, true,
                         QStringLiteral("Sesión conectada"), false},
        SessionLabelCase{"longerLabel", 0, {}, true, true, QStringLiteral("Llamada entrante · aceptar o rechazar"),
                         false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, NoAlertWithoutANotice) {
    load();
    // An absence gives no condition to wait for, so the event loop runs briefly to let a wrong
    // alert appear. The write count then shows that the closed alert did not touch the notice.
    QTest::qWait(50);
    EXPECT_FALSE(opened("callStatusAlert"));
    EXPECT_EQ(tessam.noticeWrites, 0);
}

TEST_F(MainWindowTest, TheAlertShowsTheNoticeAndEntendidoClearsItAndOpensTheSidePanel) {
    tessam.setSettings(false);
    load();
    EXPECT_FALSE(visible("sidePanel"));
    tessam.setConnectionNotice(QStringLiteral("<i>La otra persona</i> colgó."));
    ASSERT_TRUE(waitFor([&] { return opened("callStatusAlert"); }));
    EXPECT_EQ(find("callStatusAlert")->property("title").toString(), QStringLiteral("Estado de la llamada"));
    EXPECT_EQ(text("callStatusMessage"), QStringLiteral("<i>La otra persona</i> colgó."));
    EXPECT_EQ(find("callStatusMessage")->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(text("understoodButton"), QStringLiteral("Entendido"));

    // Drops what was logged during the preparation, so the single 1 expected below can come only
    // from the button.
    tessam.settingsLog.clear();
    QMetaObject::invokeMethod(find("understoodButton"), "clicked");
    EXPECT_TRUE(tessam.connectionNotice().isEmpty());
    EXPECT_TRUE(tessam.settings());
    EXPECT_EQ(tessam.settingsLog, QStringLiteral("1"));
    // The notice and the setting change inside the handler, but the alert leaves the screen
    // through the event loop, hence the wait.
    ASSERT_TRUE(waitFor([&] { return !opened("callStatusAlert"); }));
    EXPECT_TRUE(visible("sidePanel"));
}

TEST_F(MainWindowTest, ClosingTheAlertAnyOtherWayClearsTheNoticeOnly) {
    tessam.setSettings(false);
    load();
    tessam.setConnectionNotice(QStringLiteral("Llamada rechazada."));
    ASSERT_TRUE(waitFor([&] { return opened("callStatusAlert"); }));
    // Closes the popup without its button. Clearing the notice therefore has to hang on the
    // closing itself, while opening the side panel belongs to the button.
    QMetaObject::invokeMethod(find("callStatusAlert"), "close");
    ASSERT_TRUE(waitFor([&] { return tessam.connectionNotice().isEmpty(); }));
    EXPECT_FALSE(tessam.settings());
}

TEST_F(MainWindowTest, ANoticeAlreadyPendingAtStartShowsAtOnce) {
    // Set before the window exists, so no change signal can reach it: the window has to look at
    // the notice's initial value.
    tessam.setConnectionNotice(QStringLiteral("Sesión detenida."));
    load();
    EXPECT_TRUE(waitFor([&] { return opened("callStatusAlert"); }));
}

TEST_F(MainWindowTest, EnteringFullScreenHidesTheBarsAndThePanelAndReleasesInput) {
    load();
    // These are asserted first because the hidden checks after the switch mean nothing unless the
    // bars were visible before it.
    ASSERT_TRUE(visible("idBar"));
    ASSERT_TRUE(visible("footerBar"));
    ASSERT_FALSE(visible("compactHeader"));
    ASSERT_TRUE(visible("sidePanel"));

    window->showFullScreen();
    ASSERT_TRUE(waitFor([&] { return window->property("fullScreen").toBool(); }));
    EXPECT_FALSE(tessam.settings());
    EXPECT_EQ(tessam.releases, 1);
    EXPECT_FALSE(visible("idBar"));
    EXPECT_FALSE(visible("sessionBar"));
    EXPECT_FALSE(visible("footerBar"));
    EXPECT_TRUE(visible("compactHeader"));
    EXPECT_FALSE(visible("sidePanel"));
    EXPECT_TRUE(visible("remoteArea"));

    // The alert's button still opens the panel in full screen.
    tessam.setConnectionNotice(QStringLiteral("Sesión detenida."));
    ASSERT_TRUE(waitFor([&] { return opened("callStatusAlert"); }));
    QMetaObject::invokeMethod(find("understoodButton"), "clicked");
    EXPECT_TRUE(waitFor([&] { return visible("sidePanel"); }));

    // The alert's button has just opened the panel, so it is closed again; otherwise the check
    // after leaving could not tell whether leaving had opened it.
    tessam.setSettings(false);
    window->showNormal();
    ASSERT_TRUE(waitFor([&] { return !window->property("fullScreen").toBool(); }));
    EXPECT_FALSE(tessam.settings());  // leaving does not reopen the panel
    // Still the one release from entering: leaving full screen does not release input a second
    // time.
    EXPECT_EQ(tessam.releases, 1);
    EXPECT_TRUE(visible("idBar"));
    EXPECT_TRUE(visible("footerBar"));
}

TEST_F(MainWindowTest, TheFullScreenButtonActsOnlyOnTheKeyWindow) {
    load();
    QWindow other;
    // An ASSERT that fails inside a helper returns from the helper only; this wrapper makes the
    // test stop as well.
    ASSERT_NO_FATAL_FAILURE(activateInstead(other));
    QMetaObject::invokeMethod(find("fullScreenButton"), "clicked");
    QTest::qWait(50);
    EXPECT_NE(window->visibility(), QWindow::FullScreen);
    EXPECT_FALSE(window->property("fullScreen").toBool());
    // Taken away before the main window asks for activation, so the two do not compete for it.
    other.hide();

    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QMetaObject::invokeMethod(find("fullScreenButton"), "clicked");
    ASSERT_TRUE(waitFor([&] { return window->visibility() == QWindow::FullScreen; }));
    EXPECT_TRUE(window->property("fullScreen").toBool());
    QMetaObject::invokeMethod(window, "toggleFullScreen");
    EXPECT_TRUE(waitFor([&] { return window->visibility() != QWindow::FullScreen; }));
    EXPECT_FALSE(window->property("fullScreen").toBool());
}

TEST_F(MainWindowTest, TheSetupGuideOpensOnFirstRunAndClosingItClearsTheFlag) {
    // Without this key the model treats the start as a first run. It has to go before load() for
    // the guide to open with the window.
    settings->remove(PermissionSetup::completedKey);
    load();
    ASSERT_TRUE(permissions->wizard());
    ASSERT_TRUE(waitFor([&] { return opened("setupGuideSheet"); }));
    QMetaObject::invokeMethod(find("setupGuideSheet"), "close");
    ASSERT_TRUE(waitFor([&] { return !permissions->wizard(); }));

    // The sheet has just closed itself and cleared the flag. Now the model drives it both ways,
    // which shows that the sheet still follows the flag after such a close.
    permissions->setWizard(true);
    EXPECT_TRUE(waitFor([&] { return opened("setupGuideSheet"); }));
    permissions->finish();
    EXPECT_TRUE(waitFor([&] { return !opened("setupGuideSheet"); }));
}

TEST_F(MainWindowTest, NoGuideOnLaterRuns) {
    load();
    QTest::qWait(50);
    EXPECT_FALSE(opened("setupGuideSheet"));
}

TEST_F(MainWindowTest, TheSidePanelShowsWhetherCallsCanBeReceived) {
    tessam.available = false;
    tessam.availabilityStatus = QStringLiteral("Sin red local para recibir llamadas.");
    load();
    EXPECT_EQ(text("availabilityText"), QStringLiteral("Sin red local para recibir llamadas."));
    EXPECT_EQ(find("availabilityText")->property("textFormat").toInt(), int(Qt::PlainText));
    // Orange while calls cannot be received, green once they can; during an active session the row
    // is hidden altogether.
    EXPECT_EQ(find("availabilityDot")->property("color").value<QColor>(), QColor(0xff, 0x95, 0x00));
    tessam.set("available", true);
    EXPECT_EQ(find("availabilityDot")->property("color").value<QColor>(), QColor(0x34, 0xc7, 0x59));
    tessam.set("active", true);
    EXPECT_FALSE(visible("availabilityRow"));
    tessam.setSettings(false);
    EXPECT_FALSE(visible("sidePanel"));
}

TEST_F(MainWindowTest, CtrlQAndClosingTheWindowGoThroughTheQuitCoordinator) {
    load();
    // Key shortcuts act in the active window, so activation must be confirmed before the key is
    // sent.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return quits == 1; }));
}

TEST_F(MainWindowTest, ClosingTheWindowQuitsUnlessTheNoticeShows) {
    load();
    auto notice = std::make_shared<SharingNotice>(std::make_shared<HeadlessNoticeWindowSystem>(), nullptr);
    notice->setRecording(true);  // keeps the collapse (and its timer) out of this test
    notice->show([] {}, QString());
    // The delegate must hold the showing notice before close(), because that is what keeps this
    // first close from quitting.
    delegate->sharingNotice = notice;
    window->close();
    QTest::qWait(50);
    EXPECT_EQ(quits, 0);
    notice->dismiss();

    // Shown again so that the second close acts on an exposed window, now with the notice
    // dismissed. The count of 1 at the end is the total over both closes.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->close();
    EXPECT_TRUE(waitFor([&] { return quits == 1; }));
}

}  // namespace
}  // namespace tessam
