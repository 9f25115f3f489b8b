// The transfer panel, its card over the remote picture and the bars' file
// menu: what each shows in the model's states, and what each button does.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <ostream>
#include <string>
#include <vector>

#include "transfer/transfer_texts.h"
#include "view_fixture.h"

namespace tessam {
namespace {

// Drives the file transfer views through their states against a fake model and checks what they
// show and which operation a control calls. A FilesState describes one state, apply() copies it
// into the fake behind the tessam fixture object, and the view is loaded afterwards, so its
// elements start from that state. Elements are then looked up by name and compared with tables of
// expected rows. Presses are judged by the list of calls the fake records, and clicks on the
// remote picture by its list of inputs. Both lists must be cleared before the step they are to
// judge.
const QString noText;

// The model's values a case sets; the rest keep the fake's start values.
struct FilesState {
    // True by default, so a case written as {} means a ready and idle model; a case without a
    // session has to say .ready = false.
    bool ready = true;
    bool busy = false;
    // The cases that set this also set busy, since a waiting offer counts as a transfer under way:
    // the header then reads "Transferencia en curso" and its button cancels.
    bool hasIncoming = false;
    bool requested = false;
    // With this set and busy clear, the header button closes the result instead of cancelling a
    // transfer.
    bool completed = false;
    bool pullExpected = false;
    // An empty list means no proposal; there is no separate flag. One name is shown as it is,
    // while two names become "2 archivos seleccionados".
    QStringList proposal;
    // Text alone does not open the overlay card, though the panel shows it even without a session,
    // as the fileChannelLost case expects.
    QString message;
    QString savedPath;
    // Runs from 0 to 1 and is rounded for the percent label: 0.426 is 42.6 percent and must read
    // "43 %", where cutting off the decimals would give 42.
    double fraction = 0;
    // Left empty, it hides the detail row even while the progress rows show, as in the case with
    // fraction 0.99.
    QString detail;
};

// Writes each field of the state, defaults included, so a loop that applies one case after another
// carries nothing over from the case before.
void apply(FakeFiles& files, const FilesState& s) {
    files.ready = s.ready;
    files.busy = s.busy;
    files.hasIncoming = s.hasIncoming;
    // The name holds tags on purpose: a label that took it for rich text would swallow them and
    // show the name in bold. The text property returns the same string in either format, so the
    // offer case also checks that textFormat is plain.
    files.incomingName = s.hasIncoming ? QStringLiteral("informe <b>final</b>.pdf") : QString();
    files.incomingSizeText = s.hasIncoming ? QStringLiteral("2,5 MB") : QString();
    files.requested = s.requested;
    files.completed = s.completed;
    files.pullExpected = s.pullExpected;
    files.clipboardNames = s.proposal;
    files.message = s.message;
    files.savedPath = s.savedPath;
    files.fraction = s.fraction;
    files.detail = s.detail;
    // Set in every state, also when nothing is being transferred, so the progress rows must hide
    // because of the state and not because the title is empty.
    files.title = QStringLiteral("datos.bin");
}

// One element of the panel: whether it shows and, when it does, one of its properties.
struct Shown {
    const char* name;
    bool visible;
    // The property compared with value. Most rows check the text; others name "help", "value",
    // "textFormat" or a symbol's "name".
    const char* property = "text";
    // Left invalid, it skips the property comparison, so a row can check just visibility and the
    // enabled state, as the rows with {} in this place do.
    QVariant value = {};
    // Compared for shown elements alone; for a hidden row neither this nor value is looked at.
    bool enabled = true;
};

struct PanelCase {
    const char* name;
    FilesState state;
    std::vector<Shown> shown;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PanelCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const PanelCase& c, std::ostream* out) { *out << c.name; }

// Joins the view fixture with the parameter interface, so one test body can use both loadView()
// and GetParam().
class TransferPanelStates : public ViewFixture, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(TransferPanelStates, ShowsTheRowsOfTheModelsState) {
    const auto& c = GetParam();
    apply(tessam.fileModel, c.state);
    loadView("TransferPanel { objectName: \"transferPanel\"; width: 330 }", 400, 700);
    for (const auto& s : c.shown) {
        SCOPED_TRACE(s.name);
        // Hidden elements must exist too. Otherwise a renamed or misspelt element would pass as
        // correctly hidden.
        ASSERT_NE(findAnywhere(s.name), nullptr);
        EXPECT_EQ(visible(s.name), s.visible);
        if (!s.visible) continue;
        const QVariant actual = findAnywhere(s.name)->property(s.property);
        // The expected value is a plain int while the property may carry its enumeration type, so
        // both sides are brought to int before they are compared.
        if (s.value.typeId() == QMetaType::Int) {
            EXPECT_EQ(actual.toInt(), s.value.toInt());  // an enumeration
        } else if (s.value.isValid()) {
            EXPECT_EQ(actual, s.value);
        }
        EXPECT_EQ(enabled(s.name), s.enabled);
    }
}

// Serves both as the message given to the model and as the text expected in the panel, so a change
// of wording cannot set the two apart.
const QString laneLost = QString::fromUtf8(TransferTexts::laneLost);

// Makes one test per case, named by the lambda at the end, so case names must be unique and hold
// just letters, digits and underscores. A case lists the elements that matter to it and says
// nothing about the rest. The designated initialisers must follow the order of the fields in
// FilesState.
INSTANTIATE_TEST_SUITE_P(
    States, TransferPanelStates,
    ::testing::Values(
        PanelCase{"noSession",
                  {.ready = false},
                  {{"transferHeaderTitle", true, "text", QStringLiteral("Archivos")},
                   {"transferHeaderSymbol", true, "name", QStringLiteral("arrow.up.arrow.down.circle.fill")},
                   {"transferHeaderButton", false},
                   {"transferResult", false},
                   {"transferRequest", false},
                   {"transferOffer", false},
                   {"transferProposal", false},
                   {"transferProgressRows", false},
                   {"transferMessage", false},
                   {"transferRevealButton", false},
                   {"transferSendButton", true, "text", QStringLiteral("Enviar archivo…"), false},
                   {"transferAskButton", true, "text", QStringLiteral("Pedir archivo"), false},
                   {"transferUnavailable", true, "text", QStringLiteral("Disponible al conectar los dos equipos.")}}},
        PanelCase{"fileChannelLost",
                  {.ready = false, .message = laneLost},
                  {{"transferHeaderTitle", true, "text", QStringLiteral("Archivos")},
                   {"transferMessage", true, "text", laneLost},
                   {"transferSendRow", true, "text", {}, false},
                   {"transferUnavailable", true}}},
        PanelCase{"readyAndIdle",
                  {},
                  {{"transferHeaderButton", false},
                   {"transferSendButton", true, "text", QStringLiteral("Enviar archivo…")},
                   {"transferAskButton", true, "text", QStringLiteral("Pedir archivo")},
                   {"transferUnavailable", false},
                   {"transferMessage", false}}},
        PanelCase{"peerAskedForAFile",
                  {.requested = true},
                  {{"transferHeaderTitle", true, "text", QStringLiteral("Archivos")},
                   {"transferRequest", true},
                   {"transferChooseButton", true, "text", QStringLiteral("Elegir archivo…")},
                   {"transferNotNowButton", true, "text", QStringLiteral("Ahora no")},
                   {"transferSendRow", true}}},
        PanelCase{"anOfferWaits",
                  {.busy = true, .hasIncoming = true},
                  {{"transferHeaderTitle", true, "text", QStringLiteral("Transferencia en curso")},
                   {"transferHeaderButton", true, "help", QStringLiteral("Cancelar transferencia")},
                   {"transferOfferName", true, "text", QStringLiteral("informe <b>final</b>.pdf")},
                   {"transferOfferName", true, "textFormat", int(Qt::PlainText)},
                   {"transferOfferSize", true, "text", QStringLiteral("2,5 MB")},
                   {"transferSaveButton", true, "text", QStringLiteral("Guardar en Descargas")},
                   {"transferChooseLocationItem", false, "text", QStringLiteral("Elegir ubicación…")},
                   {"transferProgressRows", false},  // the last transfer's title and 100 % would mislead
                   {"transferSendRow", false}}},
        PanelCase{"oneCopiedFile",
                  {.proposal = {QStringLiteral("foto.jpg")}},
                  {{"transferHeaderTitle", true, "text", QStringLiteral("Archivos")},
                   {"transferProposalTitle", true, "text", QStringLiteral("foto.jpg")},
                   {"transferDiscardButton", true, "help",
                    QStringLiteral("Descartar propuesta sin cambiar el portapapeles remoto")},
                   {"transferBringButton", true, "text", QStringLiteral("Traer a Descargas")},
                   {"transferProposalActions", true},
                   {"transferSendRow", false}}},
        PanelCase{"twoCopiedFiles",
                  {.proposal = {QStringLiteral("a.txt"), QStringLiteral("b.txt")}},
                  {{"transferProposalTitle", true, "text", QStringLiteral("2 archivos seleccionados")}}},
        PanelCase{"offerAndProposalAtOnce",
                  {.busy = true, .hasIncoming = true, .proposal = {QStringLiteral("a.txt")}},
                  {{"transferOffer", true},
                   {"transferProposal", true},
                   {"transferProposalActions", true, "text", {}, false},
                   {"transferSendRow", false}}},
        PanelCase{"receiving",
                  {.busy = true, .message = QStringLiteral("Recibiendo archivo…"), .fraction = 0.426,
                   .detail = QStringLiteral("1,2 MB de 2,5 MB · 3.1 MB/s · ~0m 1s")},
                  {{"transferHeaderTitle", true, "text", QStringLiteral("Transferencia en curso")},
                   {"transferTitle", true, "text", QStringLiteral("datos.bin")},
                   {"transferProgress", true, "value", 0.426},
                   {"transferPercent", true, "text", QStringLiteral("43 %")},
                   {"transferDetail", true, "text", QStringLiteral("1,2 MB de 2,5 MB · 3.1 MB/s · ~0m 1s")},
                   {"transferMessage", true, "text", QStringLiteral("Recibiendo archivo…")},
                   {"transferSendRow", false}}},
        PanelCase{"beforeCompletionTheCeiling",
                  {.busy = true, .fraction = 0.99},
                  {{"transferPercent", true, "text", QStringLiteral("99 %")}, {"transferDetail", false}}},
        PanelCase{"pullAwaited",
                  {.busy = true, .pullExpected = true, .message = QString::fromUtf8(TransferTexts::requesting)},
                  {{"transferProgressRows", true},
                   {"transferMessage", true, "text", QStringLiteral("Solicitando el archivo…")},
                   {"transferHeaderButton", true, "help", QStringLiteral("Cancelar transferencia")}}},
        PanelCase{"finished",
                  {.completed = true, .message = QStringLiteral("Guardado en Descargas"),
                   .savedPath = QStringLiteral("/home/ana/Descargas/datos.bin"), .fraction = 1},
                  {{"transferHeaderSymbol", true, "name", QStringLiteral("checkmark.circle.fill")},
                   {"transferHeaderTitle", true, "text", QStringLiteral("Archivos")},
                   {"transferHeaderButton", true, "help", QStringLiteral("Cerrar resultado")},
                   {"transferResult", true},
                   {"transferMessage", true, "text", QStringLiteral("Guardado en Descargas")},
                   {"transferRevealButton", true, "text", QStringLiteral("Mostrar en la carpeta")},
                   {"transferProgressRows", false},
                   {"transferSendRow", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pressing one control of the panel in a state where it shows.
struct ActionCase {
    const char* control;
    FilesState state;
    // The exact entry expected in the fake's call list. A suffix tells variants of one operation
    // apart: "bringCopiedFiles" goes straight to the downloads folder, "bringCopiedFiles:choose"
    // asks for a destination.
    QString call;
};

TEST_F(ViewFixture, EveryControlOfThePanelCallsItsOperation) {
    const ActionCase cases[] = {
        {"transferHeaderButton", {.busy = true, .hasIncoming = true}, QStringLiteral("cancelFileTransfer")},
        {"transferHeaderButton", {.completed = true}, QStringLiteral("dismissFileResult")},
        {"transferChooseButton", {.requested = true}, QStringLiteral("chooseFileToSend")},
        {"transferNotNowButton", {.requested = true}, QStringLiteral("declineFileRequest")},
        {"transferSaveButton", {.busy = true, .hasIncoming = true}, QStringLiteral("acceptFileToDownloads")},
        {"transferChooseLocationItem", {.busy = true, .hasIncoming = true}, QStringLiteral("chooseFileDestination")},
        {"transferRejectItem", {.busy = true, .hasIncoming = true}, QStringLiteral("rejectFile")},
        {"transferDiscardButton", {.proposal = {QStringLiteral("a")}}, QStringLiteral("discardCopiedFiles")},
        {"transferBringButton", {.proposal = {QStringLiteral("a")}}, QStringLiteral("bringCopiedFiles")},
        {"transferChooseDestinationItem", {.proposal = {QStringLiteral("a")}}, QStringLiteral("bringCopiedFiles:choose")},
        {"transferRevealButton", {.savedPath = QStringLiteral("/tmp/a")}, QStringLiteral("showSavedFile")},
        {"transferSendButton", {}, QStringLiteral("chooseFileToSend")},
        {"transferAskButton", {}, QStringLiteral("requestFile")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        // Cleared before the view is loaded, so a call made by the mere loading would also show up
        // in the comparison below.
        tessam.calls.clear();
        apply(tessam.fileModel, c.state);
        loadView("TransferPanel { width: 330 }", 400, 700);
        QObject* control = findAnywhere(c.control);
        // The next statement dereferences the pointer, so a missing control has to end the test
        // here.
        ASSERT_NE(control, nullptr);
        // Raises the control's signal directly instead of clicking on it, which also reaches menu
        // items whose menu is closed. Menu items have "triggered" and buttons have "clicked";
        // indexOfSignal() gives -1 for a signal the object lacks, which selects "clicked".
        QMetaObject::invokeMethod(control, control->metaObject()->indexOfSignal("triggered()") >= 0 ? "triggered"
                                                                                                    : "clicked");
        // Compares the whole list, so a second call fails the case just as a missing or a wrong
        // one does.
        EXPECT_EQ(tessam.calls, QStringList{c.call});
    }
}

// ---------------------------------------------------------------- overlay

TEST_F(ViewFixture, TheOverlayShowsOnlyWhileFilesNeedTheUser) {
    // A status text or a saved path by itself leaves the card hidden; an offer, a proposal, a
    // running transfer, a request or a result brings it up.
    const struct {
        const char* name;
        FilesState state;
        bool shown;
    } cases[] = {
        {"nothing", {}, false},
        {"onlyAStatusLine", {.message = QString::fromUtf8(TransferTexts::cancelled)}, false},
        {"onlyASavedFile", {.savedPath = QStringLiteral("/tmp/a")}, false},
        {"anOffer", {.busy = true, .hasIncoming = true}, true},
        {"aProposal", {.proposal = {QStringLiteral("a")}}, true},
        {"aTransfer", {.busy = true}, true},
        {"aRequest", {.requested = true}, true},
        {"aResult", {.completed = true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apply(tessam.fileModel, c.state);
        loadView("Item { width: 1000; height: 600\n"
                 "  TransferOverlay { objectName: \"transferOverlay\"; anchors.top: parent.top;"
                 " anchors.horizontalCenter: parent.horizontalCenter } }",
                 1000, 600);
        EXPECT_EQ(visible("transferOverlayCard"), c.shown);
        if (c.shown) {
            auto* card = findAnywhere<QQuickItem>("transferOverlayCard");
            // In an area 1000 wide the card has its full width of 390; the narrow area further
            // down shows how it shrinks.
            EXPECT_EQ(card->width(), 390);
        } else {
            // A hidden card must also give up its room, or the overlay would keep an empty strip
            // in its parent.
            EXPECT_EQ(findAnywhere<QQuickItem>("transferOverlay")->implicitHeight(), 0);
        }
    }
    // A narrow area keeps the card inside it.
    apply(tessam.fileModel, {.busy = true});
    loadView("Item { width: 300; height: 600\n  TransferOverlay { } }", 300, 600);
    // The area is 300 wide, less than the full 390, so the card shrinks to 276 and leaves 24 of
    // the width free.
    EXPECT_EQ(findAnywhere<QQuickItem>("transferOverlayCard")->width(), 276);
    // The result dismissed, the card goes.
    tessam.fileModel.set("busy", false);
    // Lets pending events run before the visibility is read. Here the model changes under a view
    // already loaded, unlike in the cases above, so this checks that the card follows a live
    // change.
    QCoreApplication::processEvents();
    EXPECT_FALSE(visible("transferOverlayCard"));
}

// In the window: the card lies over the top of the remote picture, and a
// click on it never reaches the other computer.
class TransferOverlayInWindow : public MainWindowFixture {
protected:
    TransferOverlayInWindow() : MainWindowFixture(/*offscreen=*/true) {}
};

TEST_F(TransferOverlayInWindow, TheCardCoversTheTopOfThePictureAndKeepsItsClicks) {
    QImage picture(1280, 720, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    // The picture and the connection are in the fake before load(), so the window starts out with
    // the remote picture in place.
    tessam.image = picture;
    tessam.controlEpoch = QStringLiteral("E-1");
    tessam.connected = true;
    apply(tessam.fileModel, {.busy = true, .message = QStringLiteral("Enviando archivo…")});
    load();
    window->requestActivate();
    // Activation is asynchronous, so the test waits for it before it sends mouse events to the
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* area = find<QQuickItem>("remoteArea");
    auto* card = find<QQuickItem>("transferOverlayCard");
    ASSERT_TRUE(area && card && card->isVisible());
    // Brings the card's rectangle into the coordinates of the remote area, so the position checks
    // hold wherever the area lies in the window.
    const QRectF inArea = card->mapRectToItem(area, QRectF(0, 0, card->width(), card->height()));
    // The tolerance allows for rounding: in an area 1001 wide, a card of 390 would start at 305.5,
    // and moving it to a whole pixel shifts its centre by half a pixel.
    EXPECT_NEAR(inArea.center().x(), area->width() / 2, 1);
    EXPECT_EQ(inArea.top(), 12);

    // Below the card the picture takes the click; on the card it does not.
    const QPointF centre(area->width() / 2, area->height() / 2);
    // Makes sure the first click really falls below the card; in a window too low for that, the
    // comparison of the two clicks would mean nothing.
    ASSERT_GT(centre.y(), inArea.bottom());
    QTest::mouseClick(window, Qt::LeftButton, {}, area->mapToScene(centre).toPoint());
    // Proves that the picture does take clicks. Without this, the check after the second click
    // would also pass if no input ever arrived, since it loops over a list that may be empty.
    ASSERT_FALSE(tessam.inputs.empty());
    // Drops the inputs of the first click, so what is left afterwards comes from the click on the
    // card.
    tessam.inputs.clear();
    // Aims at a point 20 from the card's right edge and 8 above its bottom, still inside the card
    // but with the picture right behind it.
    QTest::mouseClick(window, Qt::LeftButton, {},
                      card->mapToScene(QPointF(card->width() - 20, card->height() - 8)).toPoint());
    // Leaving the picture only lets go of what was held there.
    for (const auto& input : tessam.inputs) EXPECT_EQ(input.action, RemoteInput::Action::releaseAll);
    // Both bars carry the menu during the session.
    EXPECT_TRUE(visible("barFileMenu"));
    EXPECT_EQ(text("barFileMenu"), QStringLiteral("Archivos"));
}

// ---------------------------------------------------------------- file menu

struct MenuItemShown {
    const char* name;
    bool visible;
    // Checked for visible items alone, so rows for hidden items leave it out.
    bool enabled = true;
};

// Checks first which entries each state shows and enables, then the text and the call of each
// entry. While a transfer is busy, sending and bringing are disabled but stay visible, whereas
// asking for a file remains enabled.
TEST_F(ViewFixture, TheFileMenuFollowsTheModel) {
    const struct {
        const char* name;
        FilesState state;
        bool menuEnabled;
        std::vector<MenuItemShown> items;
    } cases[] = {
        {"notReady", {.ready = false}, false, {}},  // and so it cannot be opened
        {"idle",
         {},
         true,
         {{"fileMenuSend", true}, {"fileMenuAsk", true}, {"fileMenuBring", false},
          {"fileMenuChooseDestination", false}, {"fileMenuCancel", false}}},
        {"proposal",
         {.proposal = {QStringLiteral("a")}},
         true,
         {{"fileMenuBring", true}, {"fileMenuChooseDestination", true}, {"fileMenuCancel", false}}},
        {"busyWithAProposal",
         {.busy = true, .proposal = {QStringLiteral("a")}},
         true,
         {{"fileMenuSend", true, false},
          {"fileMenuAsk", true},
          {"fileMenuBring", true, false},
          {"fileMenuChooseDestination", true, false},
          {"fileMenuCancel", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apply(tessam.fileModel, c.state);
        loadView("FileMenu { objectName: \"fileMenu\" }");
        EXPECT_EQ(text("fileMenu"), QStringLiteral("Archivos"));
        EXPECT_EQ(enabled("fileMenu"), c.menuEnabled);
        if (!c.menuEnabled) continue;
        click("fileMenu");
        // The popup opens some time after the click, and its items are looked up next, so the test
        // must wait for it here.
        ASSERT_TRUE(waitFor([&] { return opened("fileMenuPopup"); }));
        for (const auto& item : c.items) {
            SCOPED_TRACE(item.name);
            QObject* object = findAnywhere(item.name);
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(object->property("visible").toBool(), item.visible);
            if (item.visible) EXPECT_EQ(object->property("enabled").toBool(), item.enabled);
        }
    }

    const struct {
        const char* item;
        QString text;
        // Takes the same form as in the panel's table, so the menu and the panel are held to the
        // same operations.
        QString call;
    } actions[] = {
        {"fileMenuSend", QStringLiteral("Enviar archivo…"), QStringLiteral("chooseFileToSend")},
        {"fileMenuAsk", QStringLiteral("Pedir un archivo"), QStringLiteral("requestFile")},
        {"fileMenuBring", QStringLiteral("Traer lo copiado a Descargas"), QStringLiteral("bringCopiedFiles")},
        {"fileMenuChooseDestination", QStringLiteral("Elegir destino de lo copiado…"),
         QStringLiteral("bringCopiedFiles:choose")},
        {"fileMenuCancel", QStringLiteral("Cancelar copia"), QStringLiteral("cancelFileTransfer")},
    };
    // A proposal without a transfer leaves the cancel entry hidden, yet its text and its call can
    // be checked all the same, because the signal is raised on the item itself.
    apply(tessam.fileModel, {.proposal = {QStringLiteral("a")}});
    loadView("FileMenu { objectName: \"fileMenu\" }");
    // The menu is made when it first opens.
    click("fileMenu");
    ASSERT_TRUE(waitFor([&] { return opened("fileMenuPopup"); }));
    for (const auto& a : actions) {
        SCOPED_TRACE(a.item);
        // One opened menu serves the whole table, so the calls of the previous entry must go
        // before the next one is triggered.
        tessam.calls.clear();
        EXPECT_EQ(text(a.item), a.text);
        QMetaObject::invokeMethod(findAnywhere(a.item), "triggered");
        EXPECT_EQ(tessam.calls, QStringList{a.call});
    }
}

}  // namespace
}  // namespace tessam
