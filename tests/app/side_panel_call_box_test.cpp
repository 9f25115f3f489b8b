// The top of the side panel: the call box, the availability block and the
// three requests, as tables of the controller's states.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <ostream>
#include <string>

#include "side_panel_fixture.h"

namespace tessam {
namespace {

// Loads the main window over a fake controller, works the controls at the top of the side panel,
// and checks what they show and which controller calls come out. A test writes the fake's fields
// first and then calls load(), so the window starts from that state; later changes go through
// set(), which also settles the view. press() fails the test on a control that is hidden or
// disabled, so a recorded call also shows that the button was usable. calls() gives the recorded
// calls in order, and the tables pair a controller state with the view expected for it.
class CallBoxTest : public SidePanelFixture {};

// The target and the two flags are what the controller holds; the last three fields are what the
// box must then show.
struct CallBoxCase {
    const char* name;
    QString target;
    bool active;
    bool busy;
    bool fieldEnabled;
    QString button;
    bool buttonEnabled;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as the raw bytes of its fields.
void PrintTo(const CallBoxCase& c, std::ostream* out) { *out << c.name; }

class CallBoxStates : public CallBoxTest, public ::testing::WithParamInterface<CallBoxCase> {};

TEST_P(CallBoxStates, FieldAndCallButton) {
    const auto& c = GetParam();
    tessam.target = c.target;
    tessam.active = c.active;
    tessam.busy = c.busy;
    load();
    // The field shows the target untouched, surrounding blanks and newlines included. Only the
    // decision whether the button is enabled looks past white space.
    EXPECT_EQ(text("targetField"), c.target);
    EXPECT_EQ(find("targetField")->property("placeholderText").toString(),
              QStringLiteral("ID o enlace privado del otro equipo"));
    EXPECT_EQ(enabled("targetField"), c.fieldEnabled);
    EXPECT_EQ(text("callButton"), c.button);
    EXPECT_EQ(enabled("callButton"), c.buttonEnabled);
}

// A blank target disables only the button. A session being set up also locks the field but leaves
// the label at "Llamar", while a search changes the label, and with both flags the search label
// wins. The names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    States, CallBoxStates,
    ::testing::Values(
        CallBoxCase{"empty", "", false, false, true, "Llamar", false},
        CallBoxCase{"onlySpacesTabsAndNewlines", " \t\n  \n", false, false, true, "Llamar", false},
        CallBoxCase{"idWithSurroundingWhiteSpace", "  123 456 789 012 \n", false, false, true, "Llamar", true},
        CallBoxCase{"privateLink", "ulk1://10.0.0.5:52000#c2VjcmV0", false, false, true, "Llamar", true},
        CallBoxCase{"searching", "123456789012", false, true, false, "Buscando…", false},
        CallBoxCase{"sessionBeingSetUp", "123456789012", true, false, false, "Llamar", false},
        CallBoxCase{"both", "123456789012", true, true, false, "Buscando…", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallBoxTest, TheFieldAndTheControllerShareTheTarget) {
    load();
    // type() sends its keys to the window's focused item, so the field needs the focus first.
    focus("targetField");
    type("123 456");
    EXPECT_EQ(tessam.target, QStringLiteral("123 456"));
    EXPECT_TRUE(enabled("callButton"));

    set("target", QStringLiteral("ulk1://10.0.0.7:4000#a2V5"));
    EXPECT_EQ(text("targetField"), QStringLiteral("ulk1://10.0.0.7:4000#a2V5"));
    // Typing goes on from what the controller holds.
    type("x");
    // The link has 25 characters and the typed one makes 26. Where the new character lands is left
    // open, as long as it does not split the address and port.
    EXPECT_EQ(tessam.target.size(), 26);
    EXPECT_TRUE(tessam.target.contains(QStringLiteral("10.0.0.7:4000")));
}

TEST_F(CallBoxTest, ALongLinkWrapsWithinFourLines) {
    load();
    auto* field = find<QQuickItem>("targetField");
    // The height for an empty target is the yardstick, so it has to be read before the link is
    // set.
    const double empty = field->parentItem()->parentItem()->height();
    set("target", QStringLiteral("ulk1://192.168.100.200:52000#") + QString(400, QLatin1Char('A')));
    auto* scroll = find<QQuickItem>("targetField")->parentItem()->parentItem();
    EXPECT_GT(scroll->height(), empty);
    // Doubling the two-line height counts any fixed padding twice, which leaves a little room, and
    // the 1 absorbs rounding: a box 50 high when empty may grow to 101.
    EXPECT_LE(scroll->height(), empty * 2 + 1);  // two lines at first, at most four
    // The 400 equal letters offer no space to break at, so this holds only if the field wraps
    // inside a word instead of growing sideways.
    EXPECT_LE(field->width(), scroll->width());
}

TEST_F(CallBoxTest, LlamarPlacesTheCall) {
    tessam.target = QStringLiteral("123456789012");
    load();
    press("callButton");
    EXPECT_EQ(calls(), QStringList{QStringLiteral("call")});
}

struct AvailabilityCase {
    const char* name;
    bool active;
    bool available;
    QString shareText;
    bool busy;
    bool identityReady;
    bool blockShown;
    bool copyEnabled;
    bool retryShown;
    bool retryEnabled;  // while shown
};
void PrintTo(const AvailabilityCase& c, std::ostream* out) { *out << c.name; }

class AvailabilityStates : public CallBoxTest, public ::testing::WithParamInterface<AvailabilityCase> {};

// In the rows that show the block, copying needs only a non-empty share text, even when not
// listening. Retrying shows whenever reception is off, and is enabled only with an identity ready
// and no search running.
TEST_P(AvailabilityStates, CopyAndRetry) {
    const auto& c = GetParam();
    tessam.active = c.active;
    tessam.available = c.available;
    tessam.shareText = c.shareText;
    tessam.busy = c.busy;
    tessam.identityReady = c.identityReady;
    load();
    EXPECT_EQ(visible("availabilityBlock"), c.blockShown);
    // With the block hidden nothing below is checked, so the copy and retry values in the
    // "inASession" row are placeholders.
    if (!c.blockShown) return;
    EXPECT_EQ(text("copyInvitationButton"), QStringLiteral("Copiar mi enlace privado"));
    EXPECT_EQ(enabled("copyInvitationButton"), c.copyEnabled);
    EXPECT_EQ(visible("retryReceptionButton"), c.retryShown);
    // Read whether or not the button shows, so a hidden retry button must still exist and carry
    // its label.
    EXPECT_EQ(text("retryReceptionButton"), QStringLiteral("Reintentar recepción"));
    if (c.retryShown) {
        EXPECT_EQ(enabled("retryReceptionButton"), c.retryEnabled);
    }
}

const QString lanLink = QStringLiteral("ulk1://10.0.0.5:52000#c2VjcmV0");

INSTANTIATE_TEST_SUITE_P(
    States, AvailabilityStates,
    ::testing::Values(AvailabilityCase{"listening", false, true, lanLink, false, true, true, true, false, false},
                      AvailabilityCase{"notListening", false, false, "", false, true, true, false, true, true},
                      AvailabilityCase{"noIdentity", false, false, "", false, false, true, false, true, false},
                      AvailabilityCase{"searching", false, false, "", true, true, true, false, true, false},
                      AvailabilityCase{"linkButNotListening", false, false, lanLink, false, true, true, true, true,
                                       true},
                      AvailabilityCase{"inASession", true, false, lanLink, false, true, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallBoxTest, CopyAndRetryCallTheController) {
    // No reception together with a share text is the one state in the table above where both
    // buttons can be pressed; in the others press() would fail on at least one of them.
    tessam.available = false;
    tessam.shareText = lanLink;
    load();
    press("copyInvitationButton");
    press("retryReceptionButton");
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("copyInvitation"), QStringLiteral("startAvailability")}));
}

TEST_F(CallBoxTest, EachRetryShowsThatItWasMadeUntilReceptionWorks) {
    tessam.available = false;
    tessam.availabilityStatus = QStringLiteral("No se puede escuchar: puerto ocupado. Pulsa Reintentar recepción.");
    load();
    EXPECT_FALSE(visible("retryResultText"));
    // Anchored at both ends, so nothing may surround the sentence. The time is checked for its
    // shape only, not against the clock, and the single digit for the attempt suits counts up to
    // 9.
    const QRegularExpression shape(QStringLiteral("^Reintentado a las \\d\\d:\\d\\d:\\d\\d \\(intento (\\d)\\)\\.$"));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The controller's answer is the sentence it already showed.
        press("retryReceptionButton");
        ASSERT_TRUE(visible("retryResultText"));
        const auto match = shape.match(text("retryResultText"));
        ASSERT_TRUE(match.hasMatch()) << text("retryResultText").toStdString();
        // The first press must read "intento 1" and the second "intento 2". The count is what
        // tells two presses within the same second apart.
        EXPECT_EQ(match.captured(1).toInt(), attempt);
    }
    EXPECT_EQ(find("retryResultText")->property("textFormat").toInt(), int(Qt::PlainText));
    // This bypasses the fixture's set(), so no events are processed before the next check: the
    // text has to hide as soon as the property changes.
    tessam.set("available", true);
    EXPECT_FALSE(visible("retryResultText"));
    tessam.set("available", false);
    EXPECT_FALSE(visible("retryResultText")) << "the count starts again once reception worked";
    press("retryReceptionButton");
    EXPECT_TRUE(text("retryResultText").endsWith(QStringLiteral("(intento 1).")));
}

// Adds nothing to the fixture, but its name gives the request tests a suite of their own that can
// be filtered separately.
class PromptTest : public SidePanelFixture {};

struct IncomingCase {
    const char* name;
    bool accepting;
    QString acceptText;
    bool acceptEnabled;
};
void PrintTo(const IncomingCase& c, std::ostream* out) { *out << c.name; }

class IncomingCallStates : public PromptTest, public ::testing::WithParamInterface<IncomingCase> {};

TEST_P(IncomingCallStates, AcceptAndReject) {
    const auto& c = GetParam();
    // A pending request comes with an active session here, which is why the availability block is
    // expected to be gone.
    tessam.active = true;
    tessam.requestPending = true;
    tessam.peer = QStringLiteral("123 456 789 012 · Portátil de Ana");
    tessam.accepting = c.accepting;
    load();
    ASSERT_TRUE(visible("incomingCallPrompt"));
    EXPECT_FALSE(visible("availabilityBlock"));
    EXPECT_EQ(text("callerText"), QStringLiteral("123 456 789 012 · Portátil de Ana te está llamando"));
    EXPECT_EQ(text("acceptButton"), c.acceptText);
    EXPECT_EQ(enabled("acceptButton"), c.acceptEnabled);
    EXPECT_EQ(text("rejectButton"), QStringLiteral("Rechazar"));
    // Rejecting stays possible in both rows, so the user can still back out while the screen is
    // being prepared.
    EXPECT_TRUE(pressable("rejectButton"));
}

INSTANTIATE_TEST_SUITE_P(States, IncomingCallStates,
                         ::testing::Values(IncomingCase{"waiting", false, "Aceptar", true},
                                           IncomingCase{"accepting", true, "Preparando pantalla…", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PromptTest, AceptarAcceptsAndRechazarEndsTheCallWithItsReason) {
    tessam.active = true;
    tessam.requestPending = true;
    load();
    press("acceptButton");
    press("rejectButton");
    // The fake only records the acceptance and leaves the request pending, so the second button is
    // still there to press. An entry with an argument reads as method, colon, argument; here that
    // is the reason given for ending the call.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("accept"), QStringLiteral("disconnect:Llamada rechazada.")}));
}

TEST_F(PromptTest, TheCallersNameIsShownLiterallyAndFetchesNothing) {
    QTcpServer spy;
    // Without a port argument the system picks a free one, so serverPort() means something only
    // after this succeeds. The name below points its picture at that port.
    ASSERT_TRUE(spy.listen(QHostAddress::LocalHost));
    // Has to watch before load(), or a connection made while the window comes up would go
    // uncounted.
    QSignalSpy connections(&spy, &QTcpServer::newConnection);
    const QString name = QStringLiteral("<b>x</b><img src='http://127.0.0.1:%1/'>").arg(spy.serverPort());
    tessam.active = true;
    tessam.requestPending = true;
    tessam.peer = name;
    load();
    EXPECT_EQ(text("callerText"), name + QStringLiteral(" te está llamando"));
    // The text property gives back the markup as written even where it is rendered, so the
    // comparison above is not enough; the format decides whether tags are interpreted.
    EXPECT_EQ(find("callerText")->property("textFormat").toInt(), int(Qt::PlainText));
    QTest::qWait(500);  // time for a picture to be fetched, if anything asked for one
    // The wait above also runs the event loop. Without it the server could not report a
    // connection, and this would pass whatever the window did.
    EXPECT_EQ(connections.count(), 0);
    EXPECT_FALSE(spy.hasPendingConnections());
}

struct ScreenRequestCase {
    const char* name;
    bool switching;
    bool showEnabled;
};
void PrintTo(const ScreenRequestCase& c, std::ostream* out) { *out << c.name; }

class ScreenRequestStates : public PromptTest, public ::testing::WithParamInterface<ScreenRequestCase> {};

TEST_P(ScreenRequestStates, ShowAndNotNow) {
    const auto& c = GetParam();
    tessam.connected = true;
    tessam.role = FakeTessam::guest;
    tessam.peerRequestedScreen = true;
    tessam.screenSwitching = c.switching;
    load();
    ASSERT_TRUE(visible("screenRequestPrompt"));
    EXPECT_EQ(text("showMyScreenButton"), QStringLiteral("Mostrar mi pantalla"));
    EXPECT_EQ(enabled("showMyScreenButton"), c.showEnabled);
    EXPECT_EQ(text("notNowButton"), QStringLiteral("Ahora no"));
    // Declining stays open even while a swap is running, when showing the screen is disabled.
    EXPECT_TRUE(pressable("notNowButton"));
}

INSTANTIATE_TEST_SUITE_P(States, ScreenRequestStates,
                         ::testing::Values(ScreenRequestCase{"asked", false, true},
                                           ScreenRequestCase{"swapRunning", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PromptTest, ScreenRequestButtonsCallTheController) {
    // The flag alone brings up the prompt; neither a connection nor a role is set here.
    tessam.peerRequestedScreen = true;
    load();
    press("showMyScreenButton");
    press("notNowButton");
    // Declining goes through the controller; the window holds no link.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("offerMyScreen"), QStringLiteral("declineScreenRequest")}));
}

TEST_F(PromptTest, ControlRequestButtonsGrantOrRefuse) {
    tessam.connected = true;
    tessam.controlRequested = true;
    load();
    EXPECT_EQ(text("grantControlButton"), QStringLiteral("Conceder"));
    EXPECT_EQ(text("denyControlButton"), QStringLiteral("Denegar"));
    press("grantControlButton");
    press("denyControlButton");
    // Refusing a request is recorded as revokeControl, the controller call behind the deny button.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("grantControl"), QStringLiteral("revokeControl")}));
}

struct PromptsCase {
    const char* name;
    bool incoming;
    bool screen;
    bool control;
};
void PrintTo(const PromptsCase& c, std::ostream* out) { *out << c.name; }

class PromptCombinations : public PromptTest, public ::testing::WithParamInterface<PromptsCase> {};

TEST_P(PromptCombinations, EachPromptFollowsItsOwnFlagInAFixedOrder) {
    const auto& c = GetParam();
    tessam.requestPending = c.incoming;
    tessam.peerRequestedScreen = c.screen;
    tessam.controlRequested = c.control;
    load();
    EXPECT_EQ(visible("incomingCallPrompt"), c.incoming);
    EXPECT_EQ(visible("screenRequestPrompt"), c.screen);
    EXPECT_EQ(visible("controlRequestPrompt"), c.control);
    // Lower than a top at 0, so the first visible prompt passes without a special case.
    double above = -1;
    for (const char* prompt : {"incomingCallPrompt", "screenRequestPrompt", "controlRequestPrompt"}) {
        // A hidden prompt's position says nothing about the order, so it must not become the mark
        // for the next one.
        if (!visible(prompt)) continue;
        // Scene coordinates make the tops comparable even if the prompts have different parents.
        const double top = find<QQuickItem>(prompt)->mapToScene(QPointF(0, 0)).y();
        EXPECT_GT(top, above) << prompt;
        above = top;
    }
}

// In "incomingAndControl" the screen request is skipped and the control request is compared
// directly with the incoming call; "allThree" checks both neighbouring pairs.
INSTANTIATE_TEST_SUITE_P(Flags, PromptCombinations,
                         ::testing::Values(PromptsCase{"none", false, false, false},
                                           PromptsCase{"incomingOnly", true, false, false},
                                           PromptsCase{"screenOnly", false, true, false},
                                           PromptsCase{"controlOnly", false, false, true},
                                           PromptsCase{"incomingAndControl", true, false, true},
                                           PromptsCase{"screenAndControl", false, true, true},
                                           PromptsCase{"allThree", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PromptTest, APromptGoesWhenTheControllerClearsItsFlag) {
    tessam.controlRequested = true;
    load();
    ASSERT_TRUE(visible("controlRequestPrompt"));
    set("controlRequested", false);
    EXPECT_FALSE(visible("controlRequestPrompt"));
}

}  // namespace
}  // namespace tessam
