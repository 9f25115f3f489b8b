// The recording controls: the consent form, the menu's label and items in
// every recording state, and the operations they call.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QQmlListReference>
#include <QQuickItem>
#include <QUrl>

#include <ostream>
#include <string>
#include <vector>

#include "support/qt_application.h"
#include "view_fixture.h"

namespace tessam {
namespace {

// The order here is the order in which shownItems reports, so the expected lists in the table
// below follow it. An item added to the menu but not to this array would go unnoticed by the state
// tests.
const char* const items[] = {"recordingWhoLine",    "recordingStopItem",    "recordingWaitingLine",
                             "recordingCancelItem", "recordingRequestItem", "recordingUpdateLine",
                             "recordingShowItem",   "recordingMessageLine"};

// Catches the folder the view asks the desktop to show.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> opened;

public Q_SLOTS:
    // The desktop service calls this slot by its name, "open", so renaming it means changing the
    // string passed to setUrlHandler as well.
    void open(const QUrl& url) { opened.push_back(url); }
};

class RecordingControlsTest : public ViewFixture {
protected:
    // Tests assign the fields of tessam directly before this call and use tessam.set after it,
    // when the loaded view has to follow the change.
    void load() {
        loadView("SessionBar { anchors.left: parent.left; anchors.right: parent.right }", 1500, 300);
    }
    QObject* item(const char* name) {
        auto* menu = menuOf("barRecordingControls", "recordingMenuButton", "recordingMenu");
        EXPECT_NE(menu, nullptr);
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded above and the caller gets null.
        if (!menu) return nullptr;
        // The menu's contentData holds its entries whether they are shown or not, so an item can
        // be found here even while the current state hides it.
        const QQmlListReference list(menu, "contentData");
        for (qsizetype i = 0; i < list.count(); ++i) {
            if (list.at(i)->objectName() == QLatin1String(name)) return list.at(i);
        }
        ADD_FAILURE() << "no menu item " << name;
        return nullptr;
    }
    // The menu's lines as shown, each "text" or "(text)" when it cannot be chosen.
    std::vector<std::string> shownItems() {
        std::vector<std::string> shown;
        for (const char* name : items) {
            auto* line = qobject_cast<QQuickItem*>(item(name));
            // A missing item has already been reported by item(), so null is just skipped. The
            // height is tested as well, because a line may be folded to nothing instead of being
            // made invisible.
            if (!line || !line->isVisible() || line->height() <= 0) continue;
            const auto text = line->property("text").toString().toStdString();
            // A disabled line gets brackets, as in "(Grabando en este equipo)", so one string
            // comparison covers both the wording and whether it can be chosen.
            shown.push_back(line->isEnabled() ? text : "(" + text + ")");
        }
        return shown;
    }
    QString symbol() {
        return findAnywhere("barRecordingControls")
            ->findChild<QObject*>(QStringLiteral("recordingMenuSymbol"))
            ->property("name")
            .toString();
    }
    // Waits for "opened" and not just for the click, since Qt sets it when the menu is fully open
    // and any opening transition has ended.
    void openMenu() {
        click("recordingMenuButton");
        auto* menu = findAnywhere("barRecordingControls")->findChild<QObject*>(QStringLiteral("recordingMenu"));
        ASSERT_TRUE(spinUntil([&] { return menu->property("opened").toBool(); }));
    }
};

// One state of the recording and what must show for it. The fields up to url are fed to the test's
// controller; the rest are the expected result. Texts are UTF-8, which is why the test converts
// them with fromUtf8.
struct StateCase {
    const char* name;
    bool peerCanRecord;
    const char* request;
    const char* pending;
    const char* local;
    const char* remote;
    bool finishing;
    const char* message;
    const char* url;
    // What shows.
    bool consentForm;
    const char* label;
    const char* symbol;
    // Not looked at when consentForm is true, nor are label and symbol, because the test returns
    // before it reaches the menu.
    std::vector<std::string> items;
};
// GoogleTest finds this by its argument type and prints the case's name instead of the raw bytes
// of the struct.
void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class RecordingStateTest : public RecordingControlsTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(RecordingStateTest, ShowsTheFormAndTheMenuOfTheState) {
    const auto& c = GetParam();
    tessam.connected = true;
    tessam.peerCanRecord = c.peerCanRecord;
    tessam.recordingRequestID = QString::fromUtf8(c.request);
    tessam.recordingPendingID = QString::fromUtf8(c.pending);
    tessam.recordingLocalID = QString::fromUtf8(c.local);
    tessam.recordingRemoteID = QString::fromUtf8(c.remote);
    // Derived from the two IDs, so a case cannot claim an active recording without saying on which
    // side it runs.
    tessam.recordingActive = !tessam.recordingLocalID.isEmpty() || !tessam.recordingRemoteID.isEmpty();
    tessam.recordingFinishing = c.finishing;
    tessam.recordingMessage = QString::fromUtf8(c.message);
    tessam.recordingURL = QString::fromUtf8(c.url);
    load();
    EXPECT_EQ(visible("recordingConsentForm"), c.consentForm);
    // The form and the menu button exclude each other: exactly one of them shows in each case.
    EXPECT_EQ(visible("recordingMenuButton"), !c.consentForm);
    if (c.consentForm) {
        EXPECT_EQ(text("recordingConsentQuestion"), QStringLiteral("¿Permitir grabar pantalla, audio y voces?"));
        EXPECT_EQ(text("recordingAllowButton"), QStringLiteral("Permitir grabación"));
        EXPECT_EQ(text("recordingDenyButton"), QStringLiteral("No permitir"));
        // With the question up there is no menu button to click, so the menu checks below would
        // fail.
        return;
    }
    EXPECT_EQ(text("recordingMenuButton"), QString::fromUtf8(c.label));
    EXPECT_EQ(symbol(), QString::fromUtf8(c.symbol));
    openMenu();
    EXPECT_EQ(shownItems(), c.items);
}

const char* const id = "3F2A9C11-0000-4000-8000-000000000001";
// A plain path, although the property that receives it is called recordingURL.
const char* const folder = "/tmp/Nimbrel-2025-03-14T09-26-53Z-3F2A9C";

// Neighbouring rows differ in few fields, to show what each one changes. While files are being
// finished, for instance, the request item stays in the menu but is disabled, whereas after the
// end it can be chosen again. A folder from an earlier recording keeps its "Mostrar grabación"
// item even while the other person records.
INSTANTIATE_TEST_SUITE_P(
    States, RecordingStateTest,
    ::testing::Values(
        StateCase{"peerCannotRecord", false, "", "", "", "", false, "", "", false, "Grabación", "record.circle",
                  {"(Grabar pantalla y audio…)", "(Actualiza los dos equipos para grabar con aviso.)"}},
        StateCase{"peerCannotRecordAfterARecording", false, "", "", "", "", false,
                  "Grabación guardada: vídeo y audio separados.", folder, false, "Grabación", "record.circle",
                  {"(Grabar pantalla y audio…)", "(Actualiza los dos equipos para grabar con aviso.)",
                   "Mostrar grabación", "(Grabación guardada: vídeo y audio separados.)"}},
        StateCase{"idle", true, "", "", "", "", false, "", "", false, "Grabación", "record.circle",
                  {"Grabar pantalla y audio…"}},
        StateCase{"waitingForConsent", true, "", id, "", "", false, "Esperando permiso para grabar…", "", false,
                  "Grabación", "record.circle",
                  {"(Esperando aceptación de la otra persona)", "Cancelar solicitud",
                   "(Esperando permiso para grabar…)"}},
        StateCase{"asked", true, id, "", "", "", false, "", "", true, "", "", {}},
        // The question replaces the menu whatever else holds.
        StateCase{"askedWhileFinishing", true, id, "", "", "", true, "Finalizando los archivos de grabación…",
                  folder, true, "", "", {}},
        StateCase{"recordingHere", true, "", "", id, "", false, "Grabando · vídeo y tres pistas de audio separadas.",
                  "", false, "Grabando", "record.circle.fill",
                  {"(Grabando en este equipo)", "Detener grabación",
                   "(Grabando · vídeo y tres pistas de audio separadas.)"}},
        StateCase{"recordedByThePeer", true, "", "", "", id, false,
                  "La otra persona está grabando. Puedes detenerlo aquí.", folder, false, "Grabando",
                  "record.circle.fill",
                  {"(La otra persona está grabando)", "Detener grabación", "Mostrar grabación",
                   "(La otra persona está grabando. Puedes detenerlo aquí.)"}},
        StateCase{"finishing", true, "", "", "", "", true, "Finalizando los archivos de grabación…", "", false,
                  "Guardando…", "record.circle",
                  {"(Grabar pantalla y audio…)", "(Finalizando los archivos de grabación…)"}},
        StateCase{"finished", true, "", "", "", "", false, "Grabación guardada: vídeo y audio separados.", folder,
                  false, "Grabación", "record.circle",
                  {"Grabar pantalla y audio…", "Mostrar grabación",
                   "(Grabación guardada: vídeo y audio separados.)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingControlsTest, OnlyWhileConnectedInTheSessionBar) {
    load();
    EXPECT_FALSE(visible("barRecordingControls"));
    // Set after loading, so the controls must appear in a view that is already running.
    tessam.set("connected", true);
    EXPECT_TRUE(visible("barRecordingControls"));
}

TEST_F(RecordingControlsTest, EachItemCallsItsOperation) {
    tessam.connected = true;
    tessam.peerCanRecord = true;
    tessam.recordingRequestID = QString::fromUtf8(id);
    load();
    // Both buttons can be clicked in turn because the test's controller just notes the calls; the
    // request stays until the test clears it below.
    click("recordingAllowButton");
    click("recordingDenyButton");
    EXPECT_EQ(tessam.calls, (QStringList{QStringLiteral("answerRecording:true"), QStringLiteral("answerRecording:false")}));

    // Either answer clears the request, which brings the menu back.
    tessam.set("recordingRequestID", QString());
    EXPECT_TRUE(visible("recordingMenuButton"));
    tessam.calls.clear();
    // Emits the item's signal directly, without opening the menu or clicking. This would work on a
    // hidden or disabled item too, so it checks the wiring and not whether the item is offered;
    // the state tests cover that.
    QMetaObject::invokeMethod(item("recordingRequestItem"), "triggered");
    // Cancelling a request that waits for consent and stopping a running recording lead to the
    // same call, which is why stopRecording:true is expected twice.
    tessam.set("recordingPendingID", QString::fromUtf8(id));
    QMetaObject::invokeMethod(item("recordingCancelItem"), "triggered");
    tessam.set("recordingPendingID", QString());
    tessam.set("recordingLocalID", QString::fromUtf8(id));
    tessam.set("recordingActive", true);
    QMetaObject::invokeMethod(item("recordingStopItem"), "triggered");
    // Both stops tell the other computer.
    EXPECT_EQ(tessam.calls, (QStringList{QStringLiteral("requestRecording"), QStringLiteral("stopRecording:true"),
                                         QStringLiteral("stopRecording:true")}));
}

TEST_F(RecordingControlsTest, TheFinishedRecordingOpensInTheFileManager) {
    UrlCatcher catcher;
    // From here on opening a file URL calls the catcher instead of starting a file manager. The
    // handler applies to the whole process and the catcher lives on the stack, so it is removed
    // before the first assertion that could leave the test early.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    tessam.connected = true;
    tessam.recordingURL = QStringLiteral("/tmp/Mis #grabaciones?/Nimbrel-2025-03-14T09-26-53Z-3F2A9C");
    load();
    QMetaObject::invokeMethod(item("recordingShowItem"), "triggered");
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_TRUE(catcher.opened[0].isLocalFile());
    EXPECT_EQ(catcher.opened[0].toLocalFile(), tessam.recordingURL);
}

TEST_F(RecordingControlsTest, TheMessageIsShownVerbatim) {
    tessam.connected = true;
    tessam.recordingMessage = QStringLiteral("<b>Grabación</b> detenida");
    load();
    auto* line = qobject_cast<QQuickItem*>(item("recordingMessageLine"));
    ASSERT_TRUE(line);
    // The label inside the menu line is what draws the text, so the format has to be checked there
    // and not on the line.
    auto* label = line->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), tessam.recordingMessage);
    // The text property returns the string with its tags whatever the format is, so this check is
    // the one that shows the tags are not interpreted.
    EXPECT_EQ(label->property("textFormat").toInt(), 0);  // Text.PlainText
}

}  // namespace
}  // namespace tessam

#include "recording_controls_test.moc"
