// The host's controls in the open sharing notice, with the fake controller:
// the answer to a control request, the groups, the recording message, the
// request for the guest's screen, and consent that an injected click cannot give.
#include <QColor>
#include <QQmlContext>
#include <QQuickItem>

#include <algorithm>
#include <cmath>
#include <functional>

#include "shell/notice_state.h"
#include "shell/permission_setup.h"
#include "view_fixture.h"

namespace tessam {
namespace {

// Says of every press what the test set.
class ScriptedInjectedInput final : public InjectedInputFilter {
public:
    // Reads the field at the moment of the call, so a test can change the answer between a press
    // and its release.
    bool lastPressInjected() const override { return injected; }
    bool injected = false;
};

// Order matters here: SetUp() prepares the notice, the test may then write the fields of the fake
// controller directly, and load() builds the view from both. After load() the tests change
// properties through tessam.set() and expect the view to follow.
class HostControlsTest : public ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        notice.injectedInput = injectedInput;
        notice.setExpanded(true);
    }

    // Puts the real NoticeView in a small window of its own. The URL given with the data lies in
    // the module's folder, so relative addresses in this QML resolve there.
    void load() {
        loadWith([&](QQmlApplicationEngine& engine) {
            // Must come before loadData(): the bindings run while the objects are created, and
            // testNotice has to be a known name by then.
            engine.rootContext()->setContextProperty(QStringLiteral("testNotice"), &notice);
            engine.loadData(
                "import QtQuick\nimport QtQuick.Controls\nimport Nimbrel\n"
                "ApplicationWindow { visible: true; width: 288; height: 1000\n"
                "  NoticeView { anchors.fill: parent; notice: testNotice; actions: null\n"
                "               controlsUrl: \"qrc:/qt/qml/Nimbrel/HostControls.qml\" }\n"
                "}\n",
                QUrl(QStringLiteral("qrc:/qt/qml/Nimbrel/host-controls-test.qml")));
        });
        ASSERT_TRUE(waitFor([&] { return findAnywhere("hostControls") != nullptr; }));
    }
    // A missing item and a hidden one both give false. isVisible() also takes the ancestors into
    // account, so a control inside a hidden parent counts as not shown.
    bool shown(const char* name) {
        auto* item = findAnywhere<QQuickItem>(name);
        return item && item->isVisible();
    }
    // A real click of the mouse in the middle of the item.
    void mouseClick(const char* name) {
        auto* item = findAnywhere<QQuickItem>(name);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->isVisible()) << name;
        // The window takes scene coordinates, so the middle of the item is mapped out of its own.
        // An item of 100 by 40 that lies unscaled at (20, 300) is clicked at (70, 320).
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    }
    // Handles the pending events once after the click, so that the checks that follow see what the
    // click set off.
    void openGroup(const char* header) {
        click(header);
        QCoreApplication::processEvents();
    }

    NoticeState notice;
    // Shared with the notice by SetUp(), so a change to its field reaches the notice without
    // handing it over again.
    std::shared_ptr<ScriptedInjectedInput> injectedInput = std::make_shared<ScriptedInjectedInput>();
};

// The title follows the grant alone, while the element below follows the request first: with both
// true the request stays on show under the title of a granted control. The rows run on one window,
// so each also checks the change from the row before.
TEST_F(HostControlsTest, TheControlAnswerFollowsTheRequestAndTheGrant) {
    struct Case {
        bool requested;
        bool granted;
        const char* title;
        const char* shownElement;
    } cases[] = {
        {true, false, "Solo pantalla y sonido", "hostControlRequest"},
        {true, true, "Ratón y teclado concedidos", "hostControlRequest"},
        {false, true, "Ratón y teclado concedidos", "removeControlButton"},
        {false, false, "Solo pantalla y sonido", "controlHint"},
    };
    load();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shownElement) + (c.granted ? ", granted" : ""));
        tessam.set("controlRequested", c.requested);
        tessam.set("controlOnHost", c.granted);
        EXPECT_EQ(text("hostControlsTitle"), QString::fromUtf8(c.title));
        for (const char* element : {"hostControlRequest", "removeControlButton", "controlHint"}) {
            // One of the three elements shows and the other two do not. The conversion to
            // std::string makes this compare characters; two plain pointers would compare
            // addresses.
            EXPECT_EQ(shown(element), std::string(element) == c.shownElement) << element;
        }
    }
    EXPECT_EQ(text("allowControlButton"), QStringLiteral("Permitir control"));
    EXPECT_EQ(text("notNowControlButton"), QStringLiteral("Ahora no"));
    EXPECT_EQ(text("removeControlButton"), QStringLiteral("Quitar control de ratón y teclado"));
    EXPECT_EQ(text("controlHint"), QStringLiteral("Podrá pedirte control desde su pantalla."));
    auto* request = findAnywhere("hostControlRequest");
    ASSERT_NE(request, nullptr);
    bool asked = false;
    // The label is found by its text among all descendants. An object without a text property
    // yields an empty string here and so cannot match.
    for (auto* label : request->findChildren<QObject*>()) {
        asked = asked || label->property("text").toString() == QStringLiteral("La otra persona solicita manejar este equipo.");
    }
    EXPECT_TRUE(asked);
}

TEST_F(HostControlsTest, ButtonsCallTheController) {
    struct Case {
        const char* button;
        const char* property;  // made true first, so the button shows
        const char* call;
    } cases[] = {
        {"notNowControlButton", "controlRequested", "revokeControl"},
        {"removeControlButton", "controlOnHost", "revokeControl"},
        {"askForScreenButton", "peerCanSwitchScreen", "requestOtherScreen"},
    };
    load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Undoes the row before. The reset comes ahead of the set below because c.property can be
        // one of these two flags.
        tessam.set("controlRequested", false);
        tessam.set("controlOnHost", false);
        tessam.set(c.property, true);
        // Cleared after the properties are set and right before the click, since the comparison
        // below is exact: one call, and no other.
        tessam.calls.clear();
        mouseClick(c.button);
        EXPECT_EQ(tessam.calls, QStringList{QString::fromLatin1(c.call)});
    }
}

// Consent needs a press and a release that are both the user's own. Either half injected is enough
// to withhold grantControl, which is why the rows set the answer separately for each half.
TEST_F(HostControlsTest, AnInjectedClickGivesNoConsent) {
    struct Case {
        const char* what;
        bool injectedAtPress;
        bool injectedAtRelease;
        bool grants;
    } cases[] = {
        {"this user's own click", false, false, true},
        {"the guest's injected click", true, true, false},
        {"an injected press, then this user's key", true, false, false},
        {"this user's press, then an injected key", false, true, false},
    };
    tessam.controlRequested = true;
    load();
    auto* button = findAnywhere<QQuickItem>("allowControlButton");
    ASSERT_NE(button, nullptr);
    // Worked out once for all rows, so it relies on the button staying under this point when the
    // note appears or goes.
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tessam.calls.clear();
        // The filter has to hold its answer before the event is sent, as the press is judged while
        // it is being delivered.
        injectedInput->injected = c.injectedAtPress;
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centre);
        injectedInput->injected = c.injectedAtRelease;
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, centre);
        EXPECT_EQ(tessam.calls.contains(QStringLiteral("grantControl")), c.grants) << tessam.calls.join(',').toStdString();
        // An ignored press says so beside the button.
        auto* note = findAnywhere("ignoredPressNote");
        ASSERT_NE(note, nullptr);
        // Checked for the granting row too: a click that counts leaves no note. The object must
        // exist in both cases, with only its visibility changing.
        EXPECT_EQ(note->property("visible").toBool(), !c.grants);
        EXPECT_EQ(note->property("text").toString(),
                  QStringLiteral("Clic ignorado: llegó como entrada simulada, no de tu ratón."));
    }
}

// Goes from empty to a text and back, so the message must disappear again and not merely start
// hidden.
TEST_F(HostControlsTest, AnEmptyRecordingMessageIsAbsent) {
    load();
    EXPECT_FALSE(shown("hostRecordingMessage"));
    tessam.set("recordingMessage", QStringLiteral("La otra persona aceptó la grabación."));
    EXPECT_TRUE(shown("hostRecordingMessage"));
    EXPECT_EQ(text("hostRecordingMessage"), QStringLiteral("La otra persona aceptó la grabación."));
    tessam.set("recordingMessage", QString());
    EXPECT_FALSE(shown("hostRecordingMessage"));
}

// Whether the peer can switch decides if the button is there at all. Once it is there, a switch
// under way or a request already made is each enough to turn it off.
TEST_F(HostControlsTest, TheScreenRequestIsAbsentWithoutAPeerThatSwitches) {
    struct Case {
        bool peerCanSwitch;
        bool switching;
        bool asked;
        bool present;
        bool enabled;
    } cases[] = {
        {false, false, false, false, false},
        {true, false, false, true, true},
        {true, true, false, true, false},
        {true, false, true, true, false},
    };
    load();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.peerCanSwitch << c.switching << c.asked);
        tessam.set("peerCanSwitchScreen", c.peerCanSwitch);
        tessam.set("screenSwitching", c.switching);
        tessam.set("askedForScreen", c.asked);
        EXPECT_EQ(shown("askForScreenButton"), c.present);
        // Only a button that is present has an enabled state to check; the first row stops at its
        // absence.
        if (c.present) EXPECT_EQ(enabled("askForScreenButton"), c.enabled);
    }
    EXPECT_EQ(text("askForScreenButton"), QStringLiteral("Pedir su pantalla"));
}

TEST_F(HostControlsTest, TheGroupsStartClosedAndHoldTheirControls) {
    tessam.status = QStringLiteral("Control revocado. La visualización sigue activa.");
    tessam.captureStats = QStringLiteral("1920×1080 · 25 fps");
    load();
    // One control from each of the three groups, so a group that starts open fails here by name.
    for (const char* inside : {"hostMicrophoneButton", "hostQualityControl", "hostStatus"}) {
        EXPECT_FALSE(shown(inside)) << inside;
    }

    openGroup("conversationGroupHeader");
    EXPECT_TRUE(shown("hostMicrophoneButton"));
    EXPECT_EQ(text("hostMicrophoneButton"), QStringLiteral("Activar mi micrófono"));
    tessam.set("micOn", true);
    EXPECT_EQ(text("hostMicrophoneButton"), QStringLiteral("Silenciar mi micrófono"));
    tessam.set("micBusy", true);
    EXPECT_FALSE(enabled("hostMicrophoneButton"));
    // The button was off while the microphone was busy, and a disabled button takes no click, so
    // this has to come before the one below.
    tessam.set("micBusy", false);
    mouseClick("hostMicrophoneButton");
    EXPECT_TRUE(tessam.calls.contains(QStringLiteral("toggleMicrophone")));
    EXPECT_EQ(text("hostVoiceStatus"), QStringLiteral("Voz por canal compartido"));

    openGroup("pictureGroupHeader");
    EXPECT_TRUE(shown("hostQualityControl"));

    openGroup("statusGroupHeader");
    EXPECT_EQ(text("hostStatus"), QStringLiteral("Control revocado. La visualización sigue activa."));
    EXPECT_EQ(text("hostCaptureStats"), QStringLiteral("1920×1080 · 25 fps"));
    EXPECT_EQ(text("accessibilityButton"), QStringLiteral("Abrir permiso de ratón y teclado"));
    EXPECT_EQ(text("releaseChordHint"),
              QStringLiteral("Ctrl + Alt + Esc permite salir del control remoto en el equipo que controla."));
}

// The notice hides the main window: what the accessibility button has to
// say shows under it, in the sheet.
TEST_F(HostControlsTest, TheAccessibilityButtonExplainsWhereTheUserIs) {
    // With no settings page to open, the attempt is still recorded by the platform, and the sheet
    // has to explain the rest in words.
    platform->settingsPagesExist = false;
    load();
    openGroup("statusGroupHeader");
    EXPECT_FALSE(shown("accessibilityExplanation"));
    mouseClick("accessibilityButton");
    EXPECT_TRUE(platform->called("open Privacy_Accessibility"));
    EXPECT_TRUE(shown("accessibilityExplanation"));
    EXPECT_EQ(text("accessibilityExplanation"), PermissionSetup::noSettingsPageMessage(QStringLiteral("Privacy_Accessibility")));
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each channel is made
// linear first, then weighted; the weights add up to 1. Alpha is ignored, so callers pass colours
// that are already blended.
double luminance(const QColor& color) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}
// Alpha 1 gives the top colour and 0 the one under it; black at 0.4 over white gives 0.6 in each
// channel. The result is opaque whatever the alpha of the inputs.
QColor blend(const QColor& top, double alpha, const QColor& under) {
    return QColor::fromRgbF(float(top.redF() * alpha + under.redF() * (1 - alpha)),
                            float(top.greenF() * alpha + under.greenF() * (1 - alpha)),
                            float(top.blueF() * alpha + under.blueF() * (1 - alpha)));
}
// The order of the two colours does not matter. Black against white gives 1.05 / 0.05 = 21, the
// highest ratio, and equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour an item's text lies on: the nearest filled rectangle or control
// background around it, over white or black behind the translucent sheet.
QColor backgroundOf(QQuickItem* item, const QColor& behind) {
    for (QQuickItem* at = item->parentItem(); at; at = at->parentItem()) {
        std::vector<QQuickItem*> candidates{at};
        // A control's background is a sibling of its content, not an ancestor, so a walk over
        // parents alone would miss it. It goes before the control itself because it is the nearer
        // fill.
        if (auto* background = at->property("background").value<QQuickItem*>()) candidates.insert(candidates.begin(), background);
        for (auto* candidate : candidates) {
            if (!candidate->isVisible() || !candidate->inherits("QQuickRectangle")) continue;
            const QColor color = candidate->property("color").value<QColor>();
            // The first fill above 0.05 alpha ends the walk and is mixed straight with the colour
            // behind; fills farther out are not mixed in. A black fill of alpha 0.8 in an item of
            // opacity 0.5 counts as 0.4.
            if (color.alphaF() > 0.05) return blend(color, color.alphaF() * candidate->opacity(), behind);
        }
    }
    return behind;
}

// Opacity multiplies down the item tree: a text at 0.5 inside a parent at 0.8 is drawn at 0.4.
// This is how a dimmed control lowers the contrast of its label.
double opacityOf(QQuickItem* item) {
    double opacity = 1;
    for (QQuickItem* at = item; at; at = at->parentItem()) opacity *= at->opacity();
    return opacity;
}

void eachText(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
    // Returning here drops the whole subtree, since children of a hidden or fully transparent item
    // are not drawn either.
    if (!item->isVisible() || item->opacity() == 0) return;
    if ((item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) && !item->property("text").toString().isEmpty())
        visit(item);
    for (auto* child : item->childItems()) eachText(child, visit);
}

// Every text of the sheet, in each state that shows other texts, reads at
// 4.5:1 or better (WCAG AA), a control that is off as well.
TEST_F(HostControlsTest, EveryTextOfTheSheetHasAContrastOfAtLeastFourAndAHalf) {
    // The states are applied in this order to one window and never reset, so they add up: files
    // stay ready from the second on, and the last one still has the control request of the one
    // before. The idle state must therefore come first.
    struct State {
        const char* name;
        std::function<void(FakeTessam&)> set;
    } states[] = {
        {"idle, files not ready", [](FakeTessam&) {}},
        {"files ready", [](FakeTessam& t) { t.fileModel.set("ready", true); }},
        {"incoming file",
         [](FakeTessam& t) {
             t.fileModel.set("ready", true);
             t.fileModel.set("hasIncoming", true);
             t.fileModel.set("incomingName", QStringLiteral("informe-anual.pdf"));
         }},
        {"control requested", [](FakeTessam& t) { t.set("controlRequested", true); }},
        {"control granted, recording", [](FakeTessam& t) {
             t.set("controlOnHost", true);
             t.set("recordingActive", true);
         }},
    };
    tessam.status = QStringLiteral("Control revocado. La visualización sigue activa.");
    tessam.captureStats = QStringLiteral("1920×1080 · 25 fps");
    load();
    // The groups start closed, and eachText() passes over hidden items, so without these clicks
    // their texts would go unmeasured with no failure.
    openGroup("conversationGroupHeader");
    openGroup("pictureGroupHeader");
    openGroup("statusGroupHeader");
    auto* card = findAnywhere<QQuickItem>("noticeCard");
    ASSERT_NE(card, nullptr);
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        state.set(tessam);
        QCoreApplication::processEvents();
        int measured = 0;
        eachText(card, [&](QQuickItem* item) {
            ++measured;
            const QColor color = item->property("color").value<QColor>();
            for (const QColor behind : {QColor(Qt::black), QColor(Qt::white)}) {
                const QColor under = backgroundOf(item, behind);
                // The text's own alpha and the opacity of its whole ancestry both thin it, so the
                // contrast is taken from the colour as drawn, not as declared.
                const QColor seen = blend(color, color.alphaF() * opacityOf(item), under);
                EXPECT_GE(contrast(seen, under), 4.5)
                    << '"' << item->property("text").toString().toStdString() << "\" " << color.name().toStdString()
                    << " on " << under.name().toStdString();
            }
        });
        // Guards against a pass with nothing measured, for instance when the card is hidden and
        // the walk ends at once.
        EXPECT_GT(measured, 10);
    }
}

TEST_F(HostControlsTest, OnlyAChangedVoiceVolumeReachesThePlayOut) {
    load();
    openGroup("conversationGroupHeader");
    // Building the slider at its initial value must not count as a change made to the volume.
    EXPECT_FALSE(tessam.calls.contains(QStringLiteral("updatePlayback:1,1")));
    tessam.set("voiceVolume", 0.5);
    // The filter keeps every updatePlayback call, so this also fails if the one change is reported
    // twice.
    EXPECT_EQ(tessam.calls.filter(QStringLiteral("updatePlayback")), QStringList{QStringLiteral("updatePlayback:1,0.5")});
    auto* slider = findAnywhere<QQuickItem>("hostVoiceSlider");
    ASSERT_NE(slider, nullptr);
    EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 0.5);
}

}  // namespace
}  // namespace tessam
