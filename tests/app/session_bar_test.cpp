// The session bar, the full-screen header and their status lights.
#include <gtest/gtest.h>

#include <QColor>
#include <QTcpServer>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "view_fixture.h"

namespace tessam {
namespace {

// Both bars are loaded into one view, so a single model state is checked against the two at once.
// Their items are told apart by the prefixes "bar" and "header" in the object names.
const QByteArray bothBars = "ColumnLayout { anchors.fill: parent\n"
                            "  SessionBar { Layout.fillWidth: true }\n"
                            "  CompactHeader { Layout.fillWidth: true }\n"
                            "}";

// What one button of a bar shows.
struct Shown {
    const char* name;
    bool visible;
    // Hidden buttons are checked for being hidden and nothing more; the test skips their text and
    // enabled state.
    QString text;  // checked when visible
    // Defaults to true, so a row spells it out only for a button that is shown but takes no input.
    bool enabled = true;
};

// The table fills these fields by position, so adding or reordering one shifts the meaning of
// every row. The run of neighbouring bools means the compiler would accept many such mistakes.
struct BarCase {
    const char* name;
    bool connected = false;
    // Separate from connected: the callBeingSetUp row is active without being connected, and there
    // the stop buttons already show while the control buttons do not.
    bool active = false;
    int role = FakeTessam::host;
    // Set in the row where the host has granted control. The guest's side of a grant is expressed
    // by a non-empty epoch instead.
    bool controlOnHost = false;
    QString epoch;
    bool peerCanSwitchScreen = true;
    bool screenSwitching = false;
    bool askedForScreen = false;
    bool micOn = false;
    bool micBusy = false;
    bool settings = true;
    // Lists only the buttons that matter to the case; buttons left out are not checked.
    std::vector<Shown> shown;
};
void PrintTo(const BarCase& c, std::ostream* out) { *out << c.name; }

// ViewFixture already is a GoogleTest fixture, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second testing::Test base.
class BarTest : public ViewFixture, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarTest, ShowsTheControlsOfTheSessionState) {
    const auto& c = GetParam();
    // The whole state is in place before the view is loaded, so this test covers how the bars
    // first come up. Changes under a loaded view are covered by the tests that call set().
    tessam.connected = c.connected;
    tessam.active = c.active;
    tessam.role = c.role;
    tessam.controlOnHost = c.controlOnHost;
    tessam.controlEpoch = c.epoch;
    tessam.peerCanSwitchScreen = c.peerCanSwitchScreen;
    tessam.screenSwitching = c.screenSwitching;
    tessam.askedForScreen = c.askedForScreen;
    tessam.micOn = c.micOn;
    tessam.micBusy = c.micBusy;
    tessam.setSettings(c.settings);
    loadView(bothBars);
    for (const auto& s : c.shown) {
        SCOPED_TRACE(s.name);
        // Tells a missing or renamed item apart from one that is merely hidden. It ends the case
        // at once, so the buttons after it go unchecked.
        ASSERT_NE(find(s.name), nullptr);
        EXPECT_EQ(visible(s.name), s.visible);
        if (!s.visible) continue;
        EXPECT_EQ(text(s.name), s.text);
        EXPECT_EQ(enabled(s.name), s.enabled);
    }
}

// Fills the text column of hidden buttons. It is never compared, because the loop moves on before
// reading it.
const QString noText;

// Rows next to each other often differ in one fact. hostAlreadyAsked sets askedForScreen and
// peerCannotSwitch clears peerCanSwitchScreen, and either one leaves the screen buttons visible
// but disabled. In guestHoldingControl the epoch "E-1" disables both control buttons and brings up
// the switch-app buttons; the bar's control text changes while the header's stays the same. The
// row names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    States, BarTest,
    ::testing::Values(
        BarCase{"noSession",
                false, false, FakeTessam::host, false, {}, true, false, false, false, false, true,
                {{"barSettingsButton", true, QStringLiteral("Ocultar ajustes")},
                 {"barStopButton", false, noText},
                 {"barQualityMenu", false, noText},
                 {"barScreenButton", false, noText},
                 {"barMicButton", false, noText},
                 {"barControlButton", false, noText},
                 {"barSwitchAppButton", false, noText},
                 {"headerSettingsButton", true, QStringLiteral("Ajustes")},
                 {"headerExitButton", true, QStringLiteral("Salir de pantalla completa")},
                 {"headerCopyButton", true, QStringLiteral("Copiar ID")},
                 {"headerDeviceID", true, QStringLiteral("ID 123 456 789 012")},
                 {"headerStopButton", false, noText},
                 {"headerQualityMenu", false, noText},
                 {"headerScreenButton", false, noText},
                 {"headerMicButton", false, noText},
                 {"headerControlButton", false, noText},
                 {"headerControlActive", false, noText}}},
        BarCase{"callBeingSetUp",
                false, true, FakeTessam::guest, false, {}, true, false, false, false, false, false,
                {{"barSettingsButton", true, QStringLiteral("Ajustes")},
                 {"barStopButton", true, QStringLiteral("Desconectar")},
                 {"barControlButton", false, noText},
                 {"headerSettingsButton", true, QStringLiteral("Ajustes")},
                 {"headerStopButton", true, QStringLiteral("Desconectar")},
                 {"headerControlButton", false, noText}}},
        BarCase{"hostConnected",
                true, true, FakeTessam::host, false, {}, true, false, false, false, false, true,
                {{"barQualityMenu", true, QStringLiteral("Imagen: Precisión")},
                 {"barScreenButton", true, QStringLiteral("Pedir su pantalla")},
                 {"barMicButton", true, QStringLiteral("Activar mi micro")},
                 {"barControlButton", true, QStringLiteral("Conceder control")},
                 {"barSwitchAppButton", false, noText},
                 {"barStopButton", true, QStringLiteral("Desconectar")},
                 {"headerQualityMenu", true, QStringLiteral("Imagen: Precisión")},
                 {"headerScreenButton", true, QStringLiteral("Pedir su pantalla")},
                 {"headerMicButton", true, QStringLiteral("Activar mi micro")},
                 {"headerControlButton", true, QStringLiteral("Conceder control")},
                 {"headerSwitchAppButton", false, noText},
                 {"headerControlActive", false, noText}}},
        BarCase{"hostGrantedControl",
                true, true, FakeTessam::host, true, {}, true, false, false, true, false, true,
                {{"barControlButton", true, QStringLiteral("REVOCAR CONTROL")},
                 {"barMicButton", true, QStringLiteral("Silenciar mi micro")},
                 {"headerControlButton", true, QStringLiteral("Revocar control")},
                 {"headerMicButton", true, QStringLiteral("Silenciar mi micro")},
                 {"headerControlActive", true, QStringLiteral("CONTROL ACTIVO")}}},
        BarCase{"hostAlreadyAsked",
                true, true, FakeTessam::host, false, {}, true, false, true, false, false, true,
                {{"barScreenButton", true, QStringLiteral("Pedir su pantalla"), false},
                 {"headerScreenButton", true, QStringLiteral("Pedir su pantalla"), false}}},
        BarCase{"peerCannotSwitch",
                true, true, FakeTessam::host, false, {}, false, false, false, false, false, true,
                {{"barScreenButton", true, QStringLiteral("Pedir su pantalla"), false},
                 {"headerScreenButton", true, QStringLiteral("Pedir su pantalla"), false}}},
        BarCase{"guestWithoutControl",
                true, true, FakeTessam::guest, false, {}, true, false, false, false, false, true,
                {{"barScreenButton", true, QStringLiteral("Mira mi pantalla")},
                 {"barControlButton", true, QStringLiteral("Solicitar control")},
                 {"barSwitchAppButton", false, noText},
                 {"headerScreenButton", true, QStringLiteral("Mira mi pantalla")},
                 {"headerControlButton", true, QStringLiteral("Solicitar control")},
                 {"headerSwitchAppButton", false, noText}}},
        BarCase{"guestHoldingControl",
                true, true, FakeTessam::guest, false, QStringLiteral("E-1"), true, false, false, false, false, true,
                {{"barControlButton", true, QStringLiteral("Control concedido"), false},
                 {"barSwitchAppButton", true, QStringLiteral("Super+⇥")},
                 {"headerControlButton", true, QStringLiteral("Solicitar control"), false},
                 {"headerSwitchAppButton", true, QStringLiteral("Super+⇥")},
                 {"headerControlActive", false, noText}}},
        BarCase{"guestSwappingWithTheMicrophoneChanging",
                true, true, FakeTessam::guest, false, {}, true, true, false, true, true, true,
                {{"barScreenButton", true, QStringLiteral("Mira mi pantalla"), false},
                 {"barMicButton", true, QStringLiteral("Silenciar mi micro"), false},
                 {"headerScreenButton", true, QStringLiteral("Mira mi pantalla"), false},
                 {"headerMicButton", true, QStringLiteral("Silenciar mi micro"), false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One click and the operation it must lead to. The same button can map to different calls:
// barControlButton gives grantControl for a host without a grant, and revokeControl once
// controlOnHost is true.
struct ActionCase {
    const char* button;
    int role;
    bool controlOnHost;
    // The entry as the fake model logs it. For disconnect, the message follows the name after a
    // colon.
    QString call;
};

TEST_F(ViewFixture, EveryButtonCallsItsOperation) {
    const ActionCase cases[] = {
        {"barScreenButton", FakeTessam::host, false, QStringLiteral("requestOtherScreen")},
        {"barScreenButton", FakeTessam::guest, false, QStringLiteral("offerMyScreen")},
        {"headerScreenButton", FakeTessam::guest, false, QStringLiteral("offerMyScreen")},
        {"barMicButton", FakeTessam::host, false, QStringLiteral("toggleMicrophone")},
        {"headerMicButton", FakeTessam::guest, false, QStringLiteral("toggleMicrophone")},
        {"barControlButton", FakeTessam::host, false, QStringLiteral("grantControl")},
        {"barControlButton", FakeTessam::host, true, QStringLiteral("revokeControl")},
        {"headerControlButton", FakeTessam::host, true, QStringLiteral("revokeControl")},
        {"headerControlButton", FakeTessam::host, false, QStringLiteral("grantControl")},
        {"barControlButton", FakeTessam::guest, false, QStringLiteral("requestControl")},
        {"headerControlButton", FakeTessam::guest, false, QStringLiteral("requestControl")},
        {"barSwitchAppButton", FakeTessam::guest, false, QStringLiteral("switchRemoteApplication")},
        {"headerSwitchAppButton", FakeTessam::guest, false, QStringLiteral("switchRemoteApplication")},
        {"barStopButton", FakeTessam::host, false, QStringLiteral("disconnect:Sesión detenida.")},
        {"headerStopButton", FakeTessam::guest, false, QStringLiteral("disconnect:Sesión detenida.")},
    };
    tessam.connected = true;
    tessam.active = true;
    // The switch-app buttons show for a guest only while an epoch is present, so it is set for the
    // whole run.
    tessam.controlEpoch = QStringLiteral("E-1");
    loadView(bothBars);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // The view stays loaded across all cases, so the role and the grant go through set() and
        // the bars have to follow the change.
        tessam.set("role", c.role);
        tessam.set("controlOnHost", c.controlOnHost);
        // Cleared before each click, so the comparison below fails on a missing call, a wrong one
        // or a second one.
        tessam.calls.clear();
        click(c.button);
        EXPECT_EQ(tessam.calls, QStringList{c.call});
    }

    tessam.calls.clear();
    click("headerCopyButton");
    // Copying is counted apart from the logged operations, which is why the call list must stay
    // empty here.
    EXPECT_EQ(tessam.copies, 1);
    EXPECT_TRUE(tessam.calls.isEmpty());
}

TEST_F(ViewFixture, BothSettingsButtonsToggleTheSidePanel) {
    loadView(bothBars);
    // Leaves only the changes made by the clicks below in the log.
    tessam.settingsLog.clear();
    click("barSettingsButton");
    EXPECT_FALSE(tessam.settings());
    EXPECT_EQ(text("barSettingsButton"), QStringLiteral("Ajustes"));
    EXPECT_EQ(text("headerSettingsButton"), QStringLiteral("Ajustes"));
    click("headerSettingsButton");
    click("barSettingsButton");
    // The panel starts open, so three clicks log 0, 1 and 0. The middle one comes from the
    // header's button, which shows that both buttons flip the same setting rather than each
    // keeping its own.
    EXPECT_EQ(tessam.settingsLog, QStringLiteral("010"));
}

TEST_F(ViewFixture, TooltipsOfTheBars) {
    tessam.connected = true;
    tessam.role = FakeTessam::guest;
    tessam.controlEpoch = QStringLiteral("E-1");
    loadView(bothBars);
    EXPECT_EQ(help("barScreenButton"),
              QStringLiteral("Requiere una versión compatible en ambos equipos. Solo el dueño decide mostrar su pantalla."));
    // These two buttons carry their full text in the bar and have no tooltip. QString treats null
    // and empty as equal, so either one passes.
    EXPECT_EQ(help("barMicButton"), QString());
    EXPECT_EQ(help("barControlButton"), QString());
    EXPECT_EQ(help("barSwitchAppButton"), QStringLiteral("Cambiar de aplicación en el equipo remoto"));
    EXPECT_EQ(help("headerSwitchAppButton"), QStringLiteral("Cambiar de aplicación en el equipo remoto"));
    // The header's symbol buttons are named by their tooltips.
    for (const char* name : {"headerCopyButton", "headerScreenButton", "headerMicButton", "headerControlButton",
                             "headerSettingsButton", "headerExitButton"}) {
        // Compared with the button's own text rather than a literal, so the tooltip and the name
        // have to agree whatever the state makes them.
        EXPECT_EQ(help(name), text(name)) << name;
    }
    // Nothing in this test turns the microphone on, so the crossed-out symbol is expected.
    EXPECT_EQ(find("headerMicButton")->property("symbol").toString(), QStringLiteral("mic.slash.fill"));
    EXPECT_EQ(find("headerExitButton")->property("symbol").toString(),
              QStringLiteral("arrow.down.right.and.arrow.up.left"));
}

// The first two facts decide the local light, the next two the session light. Each row gives the
// colour expected in both bars.
struct LightCase {
    const char* name;
    bool networkAvailable;
    bool identityReady;
    bool connected;
    bool sessionPending;
    QColor local;
    QColor session;
};
void PrintTo(const LightCase& c, std::ostream* out) { *out << c.name; }

// The dots are compared with these values exactly, so a change of shade in the view has to be made
// here as well.
const QColor green(0x34, 0xc7, 0x59);
const QColor orange(0xff, 0x95, 0x00);
const QColor grey(0x8e, 0x8e, 0x93);

class LightTest : public ViewFixture, public ::testing::WithParamInterface<LightCase> {};

TEST_P(LightTest, ColoursOfBothBarsLights) {
    const auto& c = GetParam();
    tessam.networkAvailable = c.networkAvailable;
    tessam.identityReady = c.identityReady;
    tessam.connected = c.connected;
    tessam.sessionPending = c.sessionPending;
    loadView(bothBars);
    for (const char* bar : {"bar", "header"}) {
        SCOPED_TRACE(bar);
        // Joins the bar and the part, for example "header" and "SessionDot" into
        // "headerSessionDot". The returned string is a temporary that lives until the end of the
        // full expression, so its c_str() is good for the call it is passed to but must not be
        // stored.
        const auto name = [&](const char* part) { return (std::string(bar) + part); };
        EXPECT_EQ(find(name("LocalDot").c_str())->property("color").value<QColor>(), c.local);
        EXPECT_EQ(find(name("SessionDot").c_str())->property("color").value<QColor>(), c.session);
    }
    // The header uses smaller dots than the bar, whatever the state.
    EXPECT_EQ(find<QQuickItem>("barLocalDot")->width(), 10);
    EXPECT_EQ(find<QQuickItem>("headerLocalDot")->width(), 8);
}

// The connected row also has sessionPending set and still expects green, so an established session
// outranks a pending one. connectedWithoutNetwork expects orange beside green, which shows that
// the local light does not pull the session light along. A missing network or a missing identity
// is each enough to turn the local light orange.
INSTANTIATE_TEST_SUITE_P(States, LightTest,
                         ::testing::Values(LightCase{"allReady", true, true, false, false, green, grey},
                                           LightCase{"noNetwork", false, true, false, false, orange, grey},
                                           LightCase{"noIdentity", true, false, false, false, orange, grey},
                                           LightCase{"settingUp", true, true, false, true, green, orange},
                                           LightCase{"connected", true, true, true, true, green, green},
                                           LightCase{"connectedWithoutNetwork", false, false, true, false, orange,
                                                     green}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewFixture, LightTextsAndTheRecordingMark) {
    // Three different texts, so that a label or tooltip bound to the wrong property shows up.
    tessam.localLabel = QStringLiteral("Sin red local");
    tessam.sessionLabel = QStringLiteral("Buscando equipo");
    tessam.status = QStringLiteral("Buscando el equipo en la red local…");
    loadView(bothBars);
    for (const char* bar : {"bar", "header"}) {
        SCOPED_TRACE(bar);
        const auto name = [&](const char* part) { return std::string(bar) + part; };
        EXPECT_EQ(text(name("LocalLabel").c_str()), QStringLiteral("Sin red local"));
        EXPECT_EQ(text(name("SessionLabel").c_str()), QStringLiteral("Buscando equipo"));
        // The bar wraps a long label; the full-screen header keeps one line.
        EXPECT_EQ(find(name("SessionLabel").c_str())->property("maximumLineCount").toInt(),
                  std::string(bar) == "bar" ? 2 : 1);
        // The local tooltip is a fixed explanation, whereas the session tooltip checked next
        // repeats the model's current status.
        EXPECT_EQ(text(name("LocalHelp").c_str()),
                  QStringLiteral("Estado local: red Wi-Fi o Ethernet disponible y emparejamiento cargado. No indica "
                                 "una sesión con otro equipo."));
        EXPECT_EQ(text(name("SessionHelp").c_str()), QStringLiteral("Buscando el equipo en la red local…"));
        EXPECT_FALSE(visible(name("RecordingMark").c_str()));
    }
    // Switched on under the loaded view, so both marks have to react to the change and not just to
    // the initial state.
    tessam.set("recordingActive", true);
    EXPECT_TRUE(visible("barRecordingMark"));
    EXPECT_TRUE(visible("headerRecordingMark"));
}

// A tool tip label of the application, if one shows.
QWidget* shownToolTip() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // QTipLabel is a private class of Qt, so it is recognised by its class name instead of a
        // cast. A label that exists but is hidden does not count.
        if (widget->inherits("QTipLabel") && widget->isVisible()) return widget;
    }
    return nullptr;
}

TEST_F(ViewFixture, APeersHtmlShowsAsWrittenInTheLightsAndTheirTooltips) {
    // Acts as a tripwire. The image in the text points at this server, so if anything rendered the
    // markup and fetched the image, a connection would turn up here. Listening without a port lets
    // the system pick a free one, which is then written into the address.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString html = QStringLiteral("<b>Ana</b><img src='http://127.0.0.1:%1/'> colgó.").arg(server.serverPort());
    tessam.sessionLabel = html;
    tessam.status = html;
    loadView(bothBars);
    for (const char* name : {"barSessionLabel", "headerSessionLabel", "barLocalLabel"}) {
        // A QML Text left at its default format detects markup by itself, so plain text has to be
        // set explicitly.
        EXPECT_EQ(find(name)->property("textFormat").toInt(), int(Qt::PlainText)) << name;
    }
    EXPECT_EQ(text("barSessionLabel"), html);
    EXPECT_EQ(text("barSessionHelp"), html);

    // The tooltip the pointer brings up shows the text itself, not its markup.
    popups.showHelp(html, QPointF(100, 100));
    QWidget* tip = nullptr;
    // The condition also stores the label it finds, so `tip` is set once the wait succeeds.
    ASSERT_TRUE(waitFor([&] { return (tip = shownToolTip()) != nullptr; }));
    QTextDocument shown;
    // Reads the label's text as rich text, the way a tooltip would. Escaped markup such as
    // "&lt;b&gt;" comes back as the literal "<b>" and matches. Unescaped tags would be consumed by
    // the parser, leaving "Ana" without its tags, and the comparison would fail.
    shown.setHtml(tip->property("text").toString());
    EXPECT_EQ(shown.toPlainText(), html);
    // Keeps the event loop running long enough for an image request to reach the server before its
    // absence is checked.
    QTest::qWait(100);
    EXPECT_FALSE(server.hasPendingConnections());
    popups.hideHelp();
}

// The header in the real window: full screen has a way back and a way to the side panel.
class FullScreenHeaderTest : public MainWindowFixture {
protected:
    // Needs no X server, as the window runs on the offscreen platform.
    FullScreenHeaderTest() : MainWindowFixture(/*offscreen=*/true) {}
};

TEST_F(FullScreenHeaderTest, TheHeaderLeavesFullScreenAndTheBarBringsThePanelBack) {
    load();
    window->requestActivate();
    // The window is active before it goes full screen, so the two state changes do not overlap.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->showFullScreen();
    // The window's own property is polled, because the change of state may arrive only after
    // showFullScreen() has returned.
    ASSERT_TRUE(waitFor([&] { return window->property("fullScreen").toBool(); }));
    ASSERT_TRUE(visible("compactHeader"));
    EXPECT_EQ(find<QQuickItem>("compactHeader")->height(), 30);
    ASSERT_TRUE(visible("headerExitButton"));
    ASSERT_TRUE(visible("headerSettingsButton"));
    EXPECT_FALSE(visible("sidePanel"));

    // Emits the button's clicked signal directly, so its handler runs without a pointer. Whether
    // the button can be reached on screen is not tested by this.
    QMetaObject::invokeMethod(find("headerSettingsButton"), "clicked");
    EXPECT_TRUE(waitFor([&] { return visible("sidePanel"); }));
    // The second click closes the panel again, so the check after leaving full screen starts from
    // a closed panel.
    QMetaObject::invokeMethod(find("headerSettingsButton"), "clicked");
    EXPECT_TRUE(waitFor([&] { return !visible("sidePanel"); }));

    QMetaObject::invokeMethod(find("headerExitButton"), "clicked");
    ASSERT_TRUE(waitFor([&] { return !window->property("fullScreen").toBool(); }));
    // Checks the window's real state besides the property, as the two could disagree.
    EXPECT_NE(window->visibility(), QWindow::FullScreen);
    EXPECT_TRUE(visible("sessionBar"));
    EXPECT_FALSE(visible("sidePanel"));  // full screen closed it; leaving does not reopen it
    EXPECT_EQ(text("barSettingsButton"), QStringLiteral("Ajustes"));
    // The bar's button opens the panel that full screen left closed, and its text then changes
    // from the opening wording to the hiding one.
    QMetaObject::invokeMethod(find("barSettingsButton"), "clicked");
    EXPECT_TRUE(waitFor([&] { return visible("sidePanel"); }));
    EXPECT_EQ(text("barSettingsButton"), QStringLiteral("Ocultar ajustes"));
}

}  // namespace
}  // namespace tessam
