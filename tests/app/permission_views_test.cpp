/*
 * Clicks through the setup guide and the permissions panel and follows the path from a control to
 * the PermissionSetup model, on to a fake platform that logs its calls, and back to the texts and
 * colours shown. Guide tests load the whole main window through openGuide(); panel tests place one
 * PermissionsPanel in a small window through loadPanel() or loadOpenPanel(). Platform state is set
 * before loading, or changed midway and then picked up by clicking a check button. The log keeps
 * growing, so tests clear it just before the click they examine.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>
#include <QtQuickTest/quicktest.h>
#include <QTest>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "main_window_fixture.h"
#include "shell/permission_setup.h"

namespace tessam {
namespace {

// The two status colours: green for granted or ready, orange for pending. They are compared with
// QColor's equality, so the QML has to use exactly these values.
const QColor green(0x34, 0xc7, 0x59);
const QColor orange(0xff, 0x95, 0x00);

// The permission views render in memory and are worked with real clicks.
class PermissionViewsFixture : public MainWindowFixture {
protected:
    PermissionViewsFixture() : MainWindowFixture(/*offscreen=*/true) {}

    // A click in the middle of a control, as the user makes it: only a shown,
    // enabled control reacts, and only where the window has drawn it (parts
    // made on demand are laid out with the window's next frame).
    void click(const char* name) {
        // Each requirement is asserted by name, because a mouse event sent to a hidden or disabled
        // control would simply do nothing and the failure would surface later. An ASSERT here
        // leaves click() but not the calling test, which goes on to its next line.
        auto* item = find<QQuickItem>(name);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->isVisible()) << name << " is hidden";
        ASSERT_TRUE(item->isEnabled()) << name << " is disabled";
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window)) << name << " was never laid out";
        // Scene coordinates match the window coordinates that mouseClick expects. An item of 100
        // by 30 whose corner lies at (20, 10) is clicked at (70, 25).
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    // A missing item counts as disabled. isEnabled() also takes the parents into account, so a
    // control inside a disabled group reads as disabled.
    bool enabled(const char* name) {
        auto* item = find<QQuickItem>(name);
        return item && item->isEnabled();
    }
    // Items name their colour property differently: dots use color, status labels colour and icons
    // tint. A missing object gives an invalid QColor, which equals neither green nor orange, so
    // the comparison fails instead of crashing.
    QColor colour(const char* name, const char* property = "color") {
        QObject* object = find(name);
        return object ? object->property(property).value<QColor>() : QColor();
    }
    // The position of the last call named `name` in the platform's log, or -1.
    long lastCall(const std::string& name) {
        // Searching from the back finds the latest call. The distance to rend() counts the entries
        // up to and including the match, so one less is its index: in a log of a, b, a, the last a
        // is at distance 3 and gives 2, and b gives 1.
        const auto found = std::find(platform->calls.rbegin(), platform->calls.rend(), name);
        return found == platform->calls.rend() ? -1 : long(platform->calls.rend() - found) - 1;
    }
    // The permissions were read again after the call named `request`.
    bool refreshedAfter(const std::string& request) {
        // The first test matters because a request that was never made gives -1, and a permission
        // read at index 0 would already count as later. With the request at 0 and a read at 1 the
        // answer is true; with the order reversed it is false.
        return lastCall(request) >= 0 && lastCall("preflightScreenCapture") > lastCall(request);
    }
};

// The three permissions: how the fake system gives each, and what asking for it calls there.
struct Permission {
    const char* name;
    // Changes the fake system only. The views learn of it when the model next reads the
    // permissions, at loading or after a check.
    std::function<void(FakePermissionPlatform&)> grant;
    std::string request;
};
const Permission screenPermission{"screen", [](FakePermissionPlatform& p) { p.screenAllowed = true; },
                                  "requestScreenCapture"};
const Permission microphonePermission{
    "microphone", [](FakePermissionPlatform& p) { p.microphone = MicrophoneAuthorization::authorized; },
    "requestMicrophoneAccess"};
// Sets both flags together, trust and the right to post events, so this permission is never left
// half given in these tests.
const Permission accessibilityPermission{
    "accessibility", [](FakePermissionPlatform& p) { p.trusted = p.mayPost = true; }, "promptForAccessibilityTrust"};

// ---- Setup guide ---------------------------------------------------------------

class SetupGuideTest : public PermissionViewsFixture {
protected:
    // The first run, with the guide at `step`.
    void openGuide(int step = 0) {
        // Makes this a first run, so it must come before load(). The step is set afterwards, on
        // the model that load() has already connected to the window.
        settings->remove(PermissionSetup::completedKey);
        load();
        permissions->setStep(step);
        // A failure here ends openGuide() only; the calling test continues and its own checks fail
        // in turn.
        ASSERT_TRUE(waitFor([&] { return opened("setupGuideSheet"); }));
    }
    // Reads the stored value, not the model, and so tells what the next launch will find. A key
    // that was never written counts as not completed.
    bool completedRemembered() { return settings->value(PermissionSetup::completedKey, false).toBool(); }
};

// Indexed by the guide's step, so the order must be that of the pages.
const char* const pageNames[] = {"welcomePage", "screenPage", "microphonePage", "accessibilityPage", "summaryPage"};

struct GuidePage {
    int step;
    QString counter;
    QString title;
    bool back;
    QString next;
};
void PrintTo(const GuidePage& page, std::ostream* out) { *out << "step " << page.step; }

class GuidePageTest : public SetupGuideTest, public ::testing::WithParamInterface<GuidePage> {};

TEST_P(GuidePageTest, EachPageShowsItsCounterProgressTitleBodyAndNavigation) {
    const auto& page = GetParam();
    openGuide(page.step);
    EXPECT_EQ(text("guideCounter"), page.counter);
    // The bar counts the current page as reached: step 0 gives 1/5 = 0.2 and step 4 gives 5/5 =
    // 1.0.
    EXPECT_DOUBLE_EQ(find("guideProgress")->property("position").toDouble(), (page.step + 1) / 5.0);
    EXPECT_EQ(text("guideTitle"), page.title);
    // Checks all five pages, so a page left visible beneath the current one is caught too.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(visible(pageNames[i]), i == page.step) << pageNames[i];
    EXPECT_EQ(visible("guideBackButton"), page.back);
    // The label is read even on the first page, where the button itself is hidden.
    EXPECT_EQ(text("guideBackButton"), QStringLiteral("Atrás"));
    EXPECT_EQ(text("guideCheckButton"), QStringLiteral("Comprobar permisos"));
    EXPECT_EQ(text("guideNextButton"), page.next);
    EXPECT_TRUE(find("guideNextButton")->property("highlighted").toBool());
}

// This test grants no permission, so the last page offers to continue with permissions pending.
// SummaryTest covers the wording for when all are given.
INSTANTIATE_TEST_SUITE_P(
    Pages, GuidePageTest,
    ::testing::Values(GuidePage{0, QStringLiteral("1 de 5"), QStringLiteral("Bienvenido a Nimbrel"), false,
                                QStringLiteral("Continuar")},
                      GuidePage{1, QStringLiteral("2 de 5"), QStringLiteral("Comparte pantalla y sonido"), true,
                                QStringLiteral("Continuar")},
                      GuidePage{2, QStringLiteral("3 de 5"), QStringLiteral("Habla con la otra persona"), true,
                                QStringLiteral("Continuar")},
                      GuidePage{3, QStringLiteral("4 de 5"), QStringLiteral("Ratón y teclado"), true,
                                QStringLiteral("Continuar")},
                      GuidePage{4, QStringLiteral("5 de 5"), QStringLiteral("Listo para conectar"), true,
                                QStringLiteral("Continuar con permisos pendientes")}),
    [](const auto& info) { return "step" + std::to_string(info.param.step); });

TEST_F(SetupGuideTest, ContinuarChecksAndMovesOnAtrasGoesBackAndTheLastButtonFinishes) {
    openGuide(0);
    for (int step = 1; step <= 4; ++step) {
        // Cleared on each round, so that the read found below belongs to this click and not to an
        // earlier page.
        platform->calls.clear();
        click("guideNextButton");
        EXPECT_EQ(permissions->step(), step);
        EXPECT_TRUE(platform->called("preflightScreenCapture")) << "no check before page " << step;
    }
    // One step back and forward again shows that both buttons work from the last page, and that
    // merely reaching it does not store the guide as completed.
    click("guideBackButton");
    EXPECT_EQ(permissions->step(), 3);
    click("guideNextButton");
    ASSERT_EQ(permissions->step(), 4);
    EXPECT_FALSE(completedRemembered());

    click("guideNextButton");
    EXPECT_TRUE(waitFor([&] { return !opened("setupGuideSheet"); }));
    EXPECT_FALSE(permissions->wizard());
    EXPECT_TRUE(completedRemembered());
    // A second model over the same settings plays the next launch: it decides from the stored key
    // alone whether to open the guide.
    EXPECT_FALSE(PermissionSetup(platform, *settings).wizard()) << "the guide would return on the next launch";
}

TEST_F(SetupGuideTest, ComprobarPermisosReadsThePermissionsAgain) {
    openGuide(0);
    platform->calls.clear();
    // The check reads the permissions but, unlike the next button, leaves the step where it is.
    click("guideCheckButton");
    EXPECT_TRUE(platform->called("preflightScreenCapture"));
    EXPECT_EQ(permissions->step(), 0);
}

TEST_F(SetupGuideTest, EscapeClosesTheGuideForThisRunOnly) {
    openGuide(2);
    // The key press needs an active window to reach the sheet.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !opened("setupGuideSheet"); }));
    EXPECT_FALSE(permissions->wizard());
    // Escape lowers the flag of the running model without storing completion, which is the
    // difference from the last button. The fresh model below therefore wants the guide again.
    EXPECT_FALSE(completedRemembered());
    EXPECT_TRUE(PermissionSetup(platform, *settings).wizard()) << "not finished, so it opens again next time";
}

// Ties a permission to its guide page. The page's object name is also the stem of its parts:
// screenPage has screenPageStatus, screenPageStatusIcon and screenPageButton.
struct PermissionPage {
    Permission permission;
    int step;
    const char* page;
    QString askText;
};
void PrintTo(const PermissionPage& page, std::ostream* out) { *out << page.permission.name; }

class PermissionPageTest : public SetupGuideTest, public ::testing::WithParamInterface<PermissionPage> {
protected:
    std::string status() { return std::string(GetParam().page) + "Status"; }
    std::string button() { return std::string(GetParam().page) + "Button"; }
};

TEST_P(PermissionPageTest, APendingPermissionIsAskedForAndReadAgain) {
    const auto& page = GetParam();
    openGuide(page.step);
    // status() returns a temporary string, so the pointer from c_str() is valid until this
    // statement ends. Keep such calls inline, or store the string itself.
    EXPECT_EQ(text(status().c_str()), QStringLiteral("Pendiente de autorización"));
    EXPECT_EQ(colour(status().c_str(), "colour"), orange);
    EXPECT_EQ(find((status() + "Icon").c_str())->property("name").toString(), QStringLiteral("exclamationmark.circle"));
    EXPECT_EQ(text(button().c_str()), page.askText);

    platform->calls.clear();
    click(button().c_str());
    EXPECT_TRUE(platform->called(page.permission.request));
    // Being asked is not enough: the model must read the permissions after the request, or the
    // page would keep showing the state from before it.
    EXPECT_TRUE(refreshedAfter(page.permission.request));
}

TEST_P(PermissionPageTest, APermissionGivenMeanwhileTurnsGreenAndItsButtonOnlyChecks) {
    const auto& page = GetParam();
    openGuide(page.step);
    // Plays a permission given in the system's own settings while the guide is open. The page is
    // not told, so the check button has to fetch it.
    page.permission.grant(*platform);
    click("guideCheckButton");
    EXPECT_EQ(text(status().c_str()), QStringLiteral("Autorizado y comprobado"));
    EXPECT_EQ(colour(status().c_str(), "colour"), green);
    EXPECT_EQ(find((status() + "Icon").c_str())->property("name").toString(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(text(button().c_str()), QStringLiteral("Comprobar permiso"));

    platform->calls.clear();
    click(button().c_str());
    // Once granted, the same button must not ask the system again. The screen preflight in the log
    // marks a read of the permissions whichever page is being tested.
    EXPECT_FALSE(platform->called(page.permission.request));
    EXPECT_TRUE(platform->called("preflightScreenCapture"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PermissionPageTest,
    ::testing::Values(PermissionPage{screenPermission, 1, "screenPage", QStringLiteral("Autorizar pantalla y audio")},
                      PermissionPage{microphonePermission, 2, "microphonePage", QStringLiteral("Autorizar micrófono")},
                      PermissionPage{accessibilityPermission, 3, "accessibilityPage",
                                     QStringLiteral("Autorizar ratón y teclado")}),
    [](const auto& info) { return std::string(info.param.permission.name); });

// A reason the system may give for a missing microphone, and whether the page should show it.
struct MicrophoneReason {
    const char* name;
    MicrophoneAuthorization authorization;
    std::string reason;
    bool shown;
};
void PrintTo(const MicrophoneReason& c, std::ostream* out) { *out << c.name; }

class MicrophoneReasonTest : public SetupGuideTest, public ::testing::WithParamInterface<MicrophoneReason> {};

TEST_P(MicrophoneReasonTest, APendingMicrophoneSaysWhyWhenTheSystemKnows) {
    const auto& c = GetParam();
    // Both values are set before the guide loads, so its first read already finds them and no
    // check has to be clicked.
    platform->microphone = c.authorization;
    platform->microphoneReason = c.reason;
    openGuide(2);
    EXPECT_EQ(visible("microphonePageReason"), c.shown);
    if (c.shown) {
        EXPECT_EQ(text("microphonePageReason"), QString::fromStdString(c.reason));
        EXPECT_EQ(find("microphonePageReason")->property("textFormat").toInt(), int(Qt::PlainText));
        // The page still fits its sheet: nothing below the reason is pushed out.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        auto* guide = find<QQuickItem>("setupGuide");
        for (const char* name : {"microphonePageReason", "microphonePageButton", "guideNextButton"}) {
            auto* item = find<QQuickItem>(name);
            // Maps each item into the guide's own coordinates, so that its lower edge can be held
            // against the guide's height. For a QRectF, bottom() is y plus height: an item at 500
            // that is 40 high ends at 540.
            const QRectF box = item->mapRectToItem(guide, QRectF(0, 0, item->width(), item->height()));
            EXPECT_LE(box.bottom(), guide->height()) << name;
        }
    }
    EXPECT_EQ(text("microphonePageStatus"),
              c.authorization == MicrophoneAuthorization::authorized ? QStringLiteral("Autorizado y comprobado")
                                                                      : QStringLiteral("Pendiente de autorización"));
}

// The one reason that is shown in these cases, so the fit check above runs with this long text.
const std::string onlyMonitors =
    "Este equipo no tiene ningún micrófono: el sonido solo ofrece los monitores de sus salidas. Conecta uno o "
    "activa una entrada de sonido y vuelve a comprobarlo.";

// The case named given still has a reason but an authorised microphone, and expects the reason
// hidden: the text belongs to the pending state, not merely to the platform having one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicrophoneReasonTest,
    ::testing::Values(MicrophoneReason{"noMicrophone", MicrophoneAuthorization::denied, onlyMonitors, true},
                      MicrophoneReason{"noReasonGiven", MicrophoneAuthorization::denied, "", false},
                      MicrophoneReason{"given", MicrophoneAuthorization::authorized, onlyMonitors, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupGuideTest, TheMicrophoneReasonGoesOnceAMicrophoneIsFound) {
    platform->microphone = MicrophoneAuthorization::denied;
    platform->microphoneReason = onlyMonitors;
    openGuide(2);
    ASSERT_TRUE(visible("microphonePageReason"));
    click("microphonePageButton");
    EXPECT_TRUE(visible("microphonePageReason"));  // asking again finds no microphone either
    // The platform keeps its reason text here, so it is the authorisation alone that makes the
    // line disappear, and only after the check has read it.
    platform->microphone = MicrophoneAuthorization::authorized;
    click("guideCheckButton");
    EXPECT_FALSE(visible("microphonePageReason"));
    EXPECT_EQ(text("microphonePageStatus"), QStringLiteral("Autorizado y comprobado"));
}

// Which permissions are given, and the readiness text and last button label that must follow from
// them.
struct Summary {
    const char* name;
    bool screen, microphone, accessibility;
    QString readiness;
    QString last;
};
void PrintTo(const Summary& summary, std::ostream* out) { *out << summary.name; }

class SummaryTest : public SetupGuideTest, public ::testing::WithParamInterface<Summary> {};

TEST_P(SummaryTest, TheSummaryMarksEachPermissionAndSaysWhetherThisComputerIsReady) {
    const auto& summary = GetParam();
    platform->screenAllowed = summary.screen;
    platform->microphone = summary.microphone ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
    // Trust and the right to post events move together here, as in accessibilityPermission.
    platform->trusted = platform->mayPost = summary.accessibility;
    openGuide(4);
    // Holds the expectation for each label in one place; the matching icon is found by adding Icon
    // to the label's name.
    const struct {
        const char* name;
        QString text;
        bool granted;
    } labels[] = {{"summaryScreen", QStringLiteral("Pantalla y audio"), summary.screen},
                  {"summaryMicrophone", QStringLiteral("Micrófono"), summary.microphone},
                  {"summaryAccessibility", QStringLiteral("Ratón y teclado"), summary.accessibility}};
    for (const auto& label : labels) {
        SCOPED_TRACE(label.name);
        EXPECT_EQ(text(label.name), label.text);
        // Label, icon shape and icon tint are checked separately, so a state shown in only one of
        // them is caught.
        EXPECT_EQ(colour(label.name, "colour"), label.granted ? green : orange);
        const std::string icon = std::string(label.name) + "Icon";
        EXPECT_EQ(find(icon.c_str())->property("name").toString(),
                  label.granted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle"));
        EXPECT_EQ(colour(icon.c_str(), "tint"), label.granted ? green : orange);
    }
    EXPECT_EQ(text("summaryReadiness"), summary.readiness);
    EXPECT_EQ(text("guideNextButton"), summary.last);
}

const QString readyText = QStringLiteral(
    "Este equipo está preparado. Comparte tu enlace privado con la otra persona y acepta su llamada.");
const QString pendingText = QStringLiteral(
    "Hay permisos pendientes. Puedes seguir para ver otro equipo y completar la preparación después.");

// The computer counts as ready only when all three are given. noControl lacks just one and already
// gets the pending text and button, the same as noneGiven.
INSTANTIATE_TEST_SUITE_P(
    Flags, SummaryTest,
    ::testing::Values(Summary{"allGiven", true, true, true, readyText, QStringLiteral("Empezar")},
                      Summary{"noneGiven", false, false, false, pendingText,
                              QStringLiteral("Continuar con permisos pendientes")},
                      Summary{"noControl", true, true, false, pendingText,
                              QStringLiteral("Continuar con permisos pendientes")},
                      Summary{"onlyControl", false, false, true, pendingText,
                              QStringLiteral("Continuar con permisos pendientes")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupGuideTest, TheSummaryShowsTheDeviceIdAsPlainText) {
    tessam.deviceID = QStringLiteral("<b>123</b> 456 789 012");
    openGuide(4);
    EXPECT_EQ(text("summaryDeviceID"), QStringLiteral("Tu ID: <b>123</b> 456 789 012"));
    EXPECT_EQ(find("summaryDeviceID")->property("textFormat").toInt(), int(Qt::PlainText));
    // Changed while the page is open, so the line has to follow the model and keep its prefix.
    tessam.set("deviceID", QStringLiteral("Preparando ID…"));
    EXPECT_EQ(text("summaryDeviceID"), QStringLiteral("Tu ID: Preparando ID…"));
}

// In the rows below, shown equals suggested, and usable needs in addition that neither a session
// nor other work is under way.
struct RestartState {
    const char* name;
    bool suggested, active, working;
    bool shown, usable;
};
void PrintTo(const RestartState& state, std::ostream* out) { *out << state.name; }

class RestartButtonTest : public SetupGuideTest, public ::testing::WithParamInterface<RestartState> {};

TEST_P(RestartButtonTest, TheRestartButtonShowsOnlyWhenSuggestedAndRestsDuringASession) {
    const auto& state = GetParam();
    openGuide(4);
    // All three states change after the guide is open, so the button has to follow them live.
    permissions->setRestartSuggested(state.suggested);
    permissions->setWorking(state.working);
    tessam.set("active", state.active);
    EXPECT_EQ(visible("finishWithRestartButton"), state.shown);
    EXPECT_EQ(text("finishWithRestartButton"), QStringLiteral("Finalizar y ver cómo reiniciar"));
    // For a hidden button the enabled state has no meaning to the user, so the table's value is
    // not compared.
    if (state.shown) {
        EXPECT_EQ(enabled("finishWithRestartButton"), state.usable);
    }
}

INSTANTIATE_TEST_SUITE_P(States, RestartButtonTest,
                         ::testing::Values(RestartState{"notSuggested", false, false, false, false, false},
                                           RestartState{"suggested", true, false, false, true, true},
                                           RestartState{"duringASession", true, true, false, true, false},
                                           RestartState{"whileWorking", true, false, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupGuideTest, AskingForTheScreenOffersToFinishWithTheRestartAdvice) {
    openGuide(1);
    // Asking for the screen is what raises the restart suggestion; the test does not set it by
    // hand as RestartButtonTest does.
    click("screenPageButton");
    ASSERT_TRUE(permissions->restartSuggested());
    permissions->setStep(4);
    click("finishWithRestartButton");
    EXPECT_TRUE(waitFor([&] { return !opened("setupGuideSheet"); }));
    EXPECT_FALSE(permissions->wizard());
    EXPECT_TRUE(completedRemembered());
    // Finishing this way completes the guide but keeps the suggestion and leaves the advice as the
    // model's message, where the permissions panel can show it later.
    EXPECT_TRUE(permissions->restartSuggested());
    EXPECT_EQ(permissions->message(), PermissionSetup::restartAdvice());
}

// ---- Permissions panel ------------------------------------------------------

class PermissionsPanelTest : public PermissionViewsFixture {
protected:
    // Hosts the panel alone, without the main window. Clicks are sent to window coordinates, so
    // the window must stay large enough for the opened panel; in width, 340 placed at 20 leaves 20
    // free on each side of 380.
    void loadPanel() {
        loadData(R"(
            import QtQuick
            import Nimbrel
            Window {
                width: 380; height: 1100; visible: true
                PermissionsPanel { x: 20; y: 10; width: 340 }
            })");
    }
    // As on the first run: the panel starts open.
    void loadOpenPanel() {
        // The panel has its own key, separate from the guide's completed key. Removing it must
        // come before loading for the panel to start open; loadPanel() by itself starts with it
        // collapsed.
        settings->remove(PermissionSetup::reviewedKey);
        loadPanel();
        ASSERT_TRUE(permissions->expanded());
    }
};

// The model and platform state behind the header's dot. The member green is the expected result,
// not the colour constant of the same name.
struct HeaderDot {
    const char* name;
    bool identityReady, requestPending, connected;
    int role;  // 0 host, 1 guest
    bool screen;
    bool green;
};
void PrintTo(const HeaderDot& dot, std::ostream* out) { *out << dot.name; }

class HeaderDotTest : public PermissionsPanelTest, public ::testing::WithParamInterface<HeaderDot> {};

// The dot needs a ready identity. The screen permission counts in addition while a call waits to
// be answered or this computer is connected as host; otherwise its absence does not matter.
TEST_P(HeaderDotTest, TheHeaderDotIsGreenWhenTheIdentityIsReadyAndTheScreenIsAllowedWhereNeeded) {
    const auto& dot = GetParam();
    tessam.identityReady = dot.identityReady;
    tessam.requestPending = dot.requestPending;
    tessam.connected = dot.connected;
    tessam.role = dot.role;
    platform->screenAllowed = dot.screen;
    loadPanel();
    EXPECT_EQ(colour("permissionsHeaderDot"), dot.green ? green : orange);
}

// The last two rows differ only in the role: without the screen permission a connected host is
// orange, while a guest, who does not share a screen, stays green.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDotTest,
    ::testing::Values(HeaderDot{"noIdentity", false, false, false, 0, true, false},
                      HeaderDot{"idle", true, false, false, 0, false, true},
                      HeaderDot{"callWaitsWithoutScreen", true, true, false, 0, false, false},
                      HeaderDot{"callWaitsWithScreen", true, true, false, 0, true, true},
                      HeaderDot{"connectedHostWithoutScreen", true, false, true, 0, false, false},
                      HeaderDot{"connectedGuestWithoutScreen", true, false, true, 1, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PermissionsPanelTest, TheHeaderDotTurnsGreenOnceACheckFindsTheScreen) {
    // A waiting call makes the screen permission count, so the dot can start orange with the
    // identity as the fixture leaves it.
    tessam.requestPending = true;
    loadOpenPanel();
    ASSERT_EQ(colour("permissionsHeaderDot"), orange);
    platform->screenAllowed = true;
    click("checkStatesButton");
    EXPECT_EQ(colour("permissionsHeaderDot"), green);
}

TEST_F(PermissionsPanelTest, TheHeaderOpensAndClosesThePanelThroughTheModel) {
    loadPanel();
    // Model and view are checked after each click, since the header must change the model's flag
    // and the panel's contents must follow that flag.
    ASSERT_FALSE(permissions->expanded());
    EXPECT_FALSE(visible("checkStatesButton"));
    click("permissionsPanelHeader");
    EXPECT_TRUE(permissions->expanded());
    EXPECT_TRUE(visible("checkStatesButton"));
    click("permissionsPanelHeader");
    EXPECT_FALSE(permissions->expanded());
    EXPECT_FALSE(visible("checkStatesButton"));
}

// Ties a permission to its row in the panel. The row's name is the stem for its state text and its
// button.
struct PermissionRowCase {
    Permission permission;
    const char* row;
};
void PrintTo(const PermissionRowCase& row, std::ostream* out) { *out << row.permission.name; }

class PermissionRowTest : public PermissionsPanelTest, public ::testing::WithParamInterface<PermissionRowCase> {
protected:
    std::string state() { return std::string(GetParam().row) + "State"; }
    std::string button() { return std::string(GetParam().row) + "Button"; }
};

TEST_P(PermissionRowTest, APendingRowOffersAutorizarUnlessTheModelIsWorking) {
    const auto& row = GetParam();
    loadOpenPanel();
    EXPECT_EQ(text(state().c_str()), QStringLiteral("Pendiente"));
    EXPECT_EQ(text(button().c_str()), QStringLiteral("Autorizar"));
    // Stands for an operation in progress. It has to be lifted again below, because click()
    // insists on an enabled control.
    permissions->setWorking(true);
    EXPECT_FALSE(enabled(button().c_str()));
    permissions->setWorking(false);
    platform->calls.clear();
    click(button().c_str());
    EXPECT_TRUE(platform->called(row.permission.request));
}

TEST_P(PermissionRowTest, AGrantedRowReadsAutorizadoWithoutAButton) {
    // Given before the panel loads, so the first read finds it and no check is needed.
    GetParam().permission.grant(*platform);
    loadOpenPanel();
    EXPECT_EQ(text(state().c_str()), QStringLiteral("Autorizado"));
    EXPECT_FALSE(visible(button().c_str()));
}

INSTANTIATE_TEST_SUITE_P(Rows, PermissionRowTest,
                         ::testing::Values(PermissionRowCase{screenPermission, "screenPermission"},
                                           PermissionRowCase{microphonePermission, "microphonePermission"},
                                           PermissionRowCase{accessibilityPermission, "accessibilityPermission"}),
                         [](const auto& info) { return std::string(info.param.permission.name); });

// How ready and persistent, both taken from the model, turn into the row's text and dot.
struct IdentityCase {
    const char* name;
    bool ready, persistent;
    QString text;
    bool green;
};
void PrintTo(const IdentityCase& identity, std::ostream* out) { *out << identity.name; }

class IdentityRowTest : public PermissionsPanelTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityRowTest, TheIdentityRowSaysWhereThePairingIsKept) {
    const auto& identity = GetParam();
    tessam.identityReady = identity.ready;
    tessam.persistentIdentity = identity.persistent;
    loadOpenPanel();
    EXPECT_EQ(text("identityText"), identity.text);
    EXPECT_EQ(colour("identityDot"), identity.green ? green : orange);
    // The way to the keychain shows only while the identity is temporary.
    EXPECT_EQ(visible("temporaryIdentityText"), !identity.persistent);
    EXPECT_EQ(visible("keychainGroupHeader"), !identity.persistent);
}

// The dot follows readiness, not where the identity is kept: a temporary identity is green too,
// and only the pending one is orange.
INSTANTIATE_TEST_SUITE_P(
    Identities, IdentityRowTest,
    ::testing::Values(
        IdentityCase{"keychain", true, true, QStringLiteral("Emparejamiento guardado en el depósito de claves"), true},
        IdentityCase{"temporary", true, false, QStringLiteral("Enlace temporal cifrado · ID fijo"), true},
        IdentityCase{"pending", false, false, QStringLiteral("Identidad pendiente"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// In the rows below, the keychain button works only with no unlock and no session under way. The
// temporary identity button shows only during an unlock and is usable only outside a session.
struct KeychainState {
    const char* name;
    bool unlocking, active;
    QString useText;
    bool useEnabled, temporaryShown, temporaryEnabled;
};
void PrintTo(const KeychainState& state, std::ostream* out) { *out << state.name; }

class KeychainGroupTest : public PermissionsPanelTest, public ::testing::WithParamInterface<KeychainState> {};

TEST_P(KeychainGroupTest, TheKeychainButtonsFollowTheUnlockAndTheSession) {
    const auto& state = GetParam();
    tessam.unlockingKeychain = state.unlocking;
    // The session is played through the model's connected field, although the column here is
    // called active.
    tessam.connected = state.active;
    loadOpenPanel();
    EXPECT_FALSE(visible("useKeychainButton"));  // the group starts closed
    click("keychainGroupHeader");
    EXPECT_EQ(text("useKeychainButton"), state.useText);
    EXPECT_EQ(enabled("useKeychainButton"), state.useEnabled);
    EXPECT_EQ(visible("temporaryIdentityButton"), state.temporaryShown);
    if (state.temporaryShown) {
        EXPECT_EQ(enabled("temporaryIdentityButton"), state.temporaryEnabled);
    }
    // click() fails on a disabled control, so the press is tried only where the table allows it.
    // The fake counts the calls, and 1 means that the click got through exactly once.
    if (state.useEnabled) {
        click("useKeychainButton");
        EXPECT_EQ(tessam.keychainCalls, 1);
    }
    if (state.temporaryShown && state.temporaryEnabled) {
        click("temporaryIdentityButton");
        EXPECT_EQ(tessam.temporaryIdentityCalls, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, KeychainGroupTest,
    ::testing::Values(KeychainState{"idle", false, false, QStringLiteral("Usar depósito de claves"), true, false, false},
                      KeychainState{"unlocking", true, false, QStringLiteral("Esperando respuesta del sistema…"), false,
                                    true, true},
                      KeychainState{"inASession", false, true, QStringLiteral("Usar depósito de claves"), false, false, false},
                      KeychainState{"unlockingInASession", true, true,
                                    QStringLiteral("Esperando respuesta del sistema…"), false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PermissionsPanelTest, TheKeychainGroupStartsClosedAgainWhenItReturns) {
    loadOpenPanel();
    click("keychainGroupHeader");
    ASSERT_TRUE(visible("useKeychainButton"));
    // With a persistent identity the keychain group has no purpose and goes away. When it comes
    // back it must be closed, so its open state may not outlive the group.
    tessam.set("persistentIdentity", true);
    EXPECT_FALSE(visible("keychainGroupHeader"));
    tessam.set("persistentIdentity", false);
    ASSERT_TRUE(waitFor([&] { return visible("keychainGroupHeader"); }));
    EXPECT_FALSE(visible("useKeychainButton"));
}

TEST_F(PermissionsPanelTest, TheNetworkRowSaysWhetherAConnectionWasVerified) {
    loadOpenPanel();
    EXPECT_EQ(text("networkText"), QStringLiteral("Conexión con otro equipo aún sin comprobar"));
    EXPECT_EQ(colour("networkDot"), orange);
    // The row follows this flag while the panel is open; no check has to be clicked.
    tessam.set("networkVerified", true);
    EXPECT_EQ(text("networkText"), QStringLiteral("Conexión con otro equipo comprobada"));
    EXPECT_EQ(colour("networkDot"), green);
}

TEST_F(PermissionsPanelTest, TheLocalNetworkButtonExplainsThatThereIsNothingToOpenHere) {
    loadOpenPanel();
    // Clears the log so that the attempt to open the settings page can only come from this button.
    // The platform is still asked, and the message then explains that there is no such page.
    platform->calls.clear();
    click("localNetworkButton");
    EXPECT_TRUE(platform->called("open Privacy_LocalNetwork"));
    // The expected text comes from the model's own function, so a change of wording does not need
    // repeating here.
    EXPECT_EQ(text("permissionsMessage"), PermissionSetup::noSettingsPageMessage(QStringLiteral("Privacy_LocalNetwork")));
}

TEST_F(PermissionsPanelTest, TheMessageIsShownAsPlainText) {
    loadOpenPanel();
    // Under a rich text format this would become an image for the view to fetch. Shown as plain
    // text, the tag stays visible as it was written.
    permissions->setMessage(QStringLiteral("<img src='http://127.0.0.1:9/'>"));
    EXPECT_EQ(text("permissionsMessage"), QStringLiteral("<img src='http://127.0.0.1:9/'>"));
    EXPECT_EQ(find("permissionsMessage")->property("textFormat").toInt(), int(Qt::PlainText));
}

TEST_F(PermissionsPanelTest, OpeningTheGuideStartsItAtItsFirstPage) {
    loadOpenPanel();
    // Starts from the last page with the guide closed, so both results below must come from the
    // button and not from the initial state.
    permissions->setStep(4);
    permissions->setWizard(false);
    click("openGuideButton");
    EXPECT_EQ(permissions->step(), 0);
    EXPECT_TRUE(permissions->wizard());
}

TEST_F(PermissionsPanelTest, CerrarPreparacionFinishesAndCollapses) {
    loadOpenPanel();
    // Raised first, so that finding it lowered afterwards proves that the button also ends an open
    // guide.
    permissions->setWizard(true);
    click("closePreparationButton");
    EXPECT_FALSE(permissions->expanded());
    EXPECT_FALSE(permissions->wizard());
    EXPECT_FALSE(visible("closePreparationButton"));
    // Closing the preparation here stores the same completion key as the guide's last button, so
    // the guide does not open by itself on the next launch.
    EXPECT_TRUE(settings->value(PermissionSetup::completedKey).toBool());
}

struct RestartAdviceState {
    const char* name;
    bool connected, accepting, working;
    bool usable;
};
void PrintTo(const RestartAdviceState& state, std::ostream* out) { *out << state.name; }

class RestartAdviceTest : public PermissionsPanelTest, public ::testing::WithParamInterface<RestartAdviceState> {};

// The button is usable only with no connection, no call being accepted and no other work under
// way; each of the three blocks it alone, as the rows below show.
TEST_P(RestartAdviceTest, HowToRestartIsOfferedOutsideSessionsAndLeavesTheAdvice) {
    const auto& state = GetParam();
    tessam.connected = state.connected;
    tessam.accepting = state.accepting;
    loadOpenPanel();
    permissions->setWorking(state.working);
    EXPECT_EQ(text("restartAdviceButton"), QStringLiteral("Cómo reiniciar la app"));
    // Asserted, because the steps further down click this button and would fail for a less obvious
    // reason.
    ASSERT_EQ(enabled("restartAdviceButton"), state.usable);
    // Whatever the session, the permission rows and the other buttons stay usable.
    EXPECT_TRUE(enabled("checkStatesButton"));
    EXPECT_TRUE(enabled("closePreparationButton"));
    // The permission button rests only while the model works; being connected or accepting a call
    // does not disable it.
    EXPECT_EQ(enabled("screenPermissionButton"), !state.working);
    // The rest needs an enabled button, so the blocked cases end here.
    if (!state.usable) return;

    // Collapses the panel and raises the restart suggestion. The message is kept in the model
    // meanwhile, which is why opening the panel again finds the advice.
    click("restartAdviceButton");
    EXPECT_FALSE(permissions->expanded());
    EXPECT_TRUE(permissions->restartSuggested());
    // The advice waits for the user to open the panel again.
    click("permissionsPanelHeader");
    EXPECT_EQ(text("permissionsMessage"), PermissionSetup::restartAdvice());
}

INSTANTIATE_TEST_SUITE_P(States, RestartAdviceTest,
                         ::testing::Values(RestartAdviceState{"idle", false, false, false, true},
                                           RestartAdviceState{"connected", true, false, false, false},
                                           RestartAdviceState{"accepting", false, true, false, false},
                                           RestartAdviceState{"working", false, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
