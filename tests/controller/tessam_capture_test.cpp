// The controller's capture, microphone and playback timing, against scripted
// links, captures and receivers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/video_quality_options.h"
#include "support/controller_rig.h"
#include "support/fake_notice_window_system.h"
#include "wire/invitation.h"
#include "wire/pairing_offer.h"

namespace tessam {
namespace {

using Lane = SessionRecorder::Lane;

// One fixed id for the scripted peer, so each pairing offer built below carries the same identity,
// however many rigs or sessions a test opens.
const std::string peerUuid = "b1b2c3d4-0000-4111-8222-333344445555";

// Builds the pairing packet a remote peer would send. By default the peer announces this build's
// own capabilities; a test passes a shorter list to play a peer that can do less. `std::nullopt`
// leaves the feature list out of the offer altogether, which is a different input from an empty
// list.
Packet peerPairing(std::optional<std::vector<std::string>> features = Tessam::capabilities()) {
    DeviceIdentity identity{DeviceIdentity::machineSeed(peerUuid), Bytes(32, 0x5A)};
    return Packet(PacketKind::pairing, 0, PairingOffer{identity.id(), identity.pairingKey, std::move(features)}.encoded());
}

// The sixteen bytes are filler: nothing here decodes them. The tests tell packets apart by kind
// and timestamp alone.
Packet media(PacketKind kind, double pts) { return Packet(kind, pts, SharedBytes(Bytes(16, 1))); }

// Each test gets a fresh rig, so captures, receivers, microphones and links start from nothing.
// Tests play the outside world by calling the callbacks of the fakes, then call `rig.pump()` where
// the controller handles the event on its main thread.
class TessamCapture : public ::testing::Test {
protected:
    std::shared_ptr<FakeLanLink> connectAsHost() { return rig.connectAsHost(); }
    std::shared_ptr<FakeLanLink> connectAsGuest() { return rig.connectAsGuest(); }
    // Gives the newest capture, so one must exist: call it only once a host session is connected.
    // After a reconnection it means a different object, which is why tests that follow an old
    // capture hold their own pointer, reference or copied callbacks.
    FakeScreenCapture& capture() { return *rig.screenCaptures.back(); }

    ControllerRig rig;
};

// Follows one host session from pairing to stop. Asking the capture to start and having it run are
// separate stages: the notice, the active quality and the message to the guest must all wait for
// the second, or the host would claim to share a screen that is not being captured yet.
TEST_F(TessamCapture, ApprovedHostSharesTheChosenDisplay) {
    auto windows = std::make_shared<FakeNoticeWindowSystem>();
    rig.noticeWindows = windows;
    rig.displays->list = std::vector<ShareableDisplay>{{3, 2560, 1440}, {7, 1920, 1080}};
    auto& t = rig.start();
    // Set before the call arrives: the capture is later started with the display of this id, 2560
    // by 1440, and not simply with whichever one is listed.
    t.setSelected(3);
    t.setTurboContrast(1.2);
    auto link = connectAsHost();
    link->onPacket(peerPairing());
    rig.pump();

    ASSERT_EQ(rig.screenCaptures.size(), 1u);
    auto& c = capture();
    EXPECT_EQ(t.screenSource().get(), &c);
    EXPECT_EQ(c.starts, 1);
    EXPECT_EQ(c.startedDisplay, (ShareableDisplay{3, 2560, 1440}));
    // No quality was chosen, so this is the default preset, whose label the guest receives further
    // down as "Precisión".
    EXPECT_EQ(c.startedQuality, CaptureQuality::sharp);
    EXPECT_TRUE(c.startedWithCursor);
    // The peer's offer came after capture was set up: H.264 off first, then on.
    EXPECT_EQ(c.h264, (std::vector<bool>{false, true}));
    EXPECT_EQ(c.contrasts, std::vector<double>{1.2});
    EXPECT_FALSE(t.activeQuality());
    EXPECT_FALSE(t.sharingNotice()->isShowing());
    EXPECT_TRUE(link->sentOf(PacketKind::qualityState).empty());  // nothing runs yet

    c.finishStart();
    EXPECT_EQ(t.activeQuality(), CaptureQuality::sharp);
    EXPECT_EQ(str(t.status()), "Compartiendo pantalla y audio de edición · Control remoto desactivado.");
    EXPECT_FALSE(t.settings());
    EXPECT_TRUE(t.sharingNotice()->isShowing());
    // The guest learns the quality in force.
    auto states = link->sentOf(PacketKind::qualityState);
    ASSERT_EQ(states.size(), 1u);
    auto options = VideoQualityOptions::decode(states[0].payload.view());
    ASSERT_TRUE(options);
    EXPECT_EQ(options->quality, "Precisión");
    EXPECT_DOUBLE_EQ(options->contrast, 1.2);

    // The notice holds the host controls, and its stop button ends the session.
    ASSERT_TRUE(windows->livePanel);
    EXPECT_EQ(windows->livePanel->content.controls, QStringLiteral("HostControls"));
    // Pressing stop on the panel only asks for the end; the session is closed by the pump that
    // follows. `c` stays valid afterwards because the rig's list still owns the capture, though
    // the controller has let go of it.
    windows->livePanel->content.onStop();
    rig.pump();
    EXPECT_EQ(str(t.lastSessionEvent()), "Sesión detenida.");
    EXPECT_FALSE(t.connected());
    EXPECT_FALSE(t.sharingNotice()->isShowing());
    EXPECT_EQ(c.stops, 1);
    EXPECT_FALSE(t.screenSource());
    EXPECT_FALSE(t.activeQuality());
}

// The form of the message depends on what the peer announced. With the full capability list it is
// the encoded options, with `quality-v1` alone it is the bare preset label, and without
// `quality-v1` nothing is sent.
TEST_F(TessamCapture, QualityStateOnlyToAPeerThatReadsIt) {
    struct Case {
        std::optional<std::vector<std::string>> features;
        std::optional<std::string> body;  // none: no qualityState
    };
    const Case cases[] = {
        {Tessam::capabilities(), std::nullopt},  // JSON, read in the test above
        {std::vector<std::string>{"quality-v1"}, "Precisión"},
        {std::vector<std::string>{"video-efficient-v1"}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A rig per case, so that packets sent to one peer are not counted for the next.
        ControllerRig local;
        auto link = local.connectAsHost();
        link->onPacket(peerPairing(c.features));
        local.pump();
        local.screenCaptures.back()->finishStart();
        auto states = link->sentOf(PacketKind::qualityState);
        // The expected count comes from the feature list, not from `body`. The first case has no
        // body and still gets one message: there, an absent body only means that the text is not
        // compared.
        const bool quality = c.features && std::find(c.features->begin(), c.features->end(), "quality-v1") !=
                                                c.features->end();
        ASSERT_EQ(states.size(), quality ? 1u : 0u);
        if (c.body) {
            EXPECT_EQ(std::string(states[0].payload.text()), *c.body);
        }
    }
}

// Screen and program sound produced here go two ways, to the recording tap and to the link. Both
// must have them as soon as `onPacket` returns, so this test never pumps between sending and
// checking.
TEST_F(TessamCapture, EveryOwnMediaPacketReachesTheTapBeforeTheLink) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    auto recorder = std::make_shared<FakeRecorder>();
    t.recordingTap().set(recorder);
    capture().finishStart();

    // Straight from the capture thread: no main-thread hop on the way.
    capture().onPacket(media(PacketKind::video, 1.0));
    capture().onPacket(media(PacketKind::program, 1.01));
    // Picture and program sound share the screen lane; the user's own voice has a separate one,
    // checked in the microphone test.
    EXPECT_EQ(recorder->lanes(), (std::vector<std::pair<PacketKind, Lane>>{{PacketKind::video, Lane::screen},
                                                                           {PacketKind::program, Lane::screen}}));
    ASSERT_EQ(link->sentOf(PacketKind::video).size(), 1u);
    EXPECT_DOUBLE_EQ(link->sentOf(PacketKind::video)[0].pts, 1.0);
    EXPECT_EQ(link->sentOf(PacketKind::program).size(), 1u);

    // A packet the tap records first is still sent when recording is off.
    t.recordingTap().set(nullptr);
    capture().onPacket(media(PacketKind::video, 1.04));
    EXPECT_EQ(link->sentOf(PacketKind::video).size(), 2u);
    // The link has gone from one video packet to two while the recorder still holds the two from
    // before, so clearing the tap cuts off the recorder and nothing else.
    EXPECT_EQ(recorder->lanes().size(), 2u);
}

TEST_F(TessamCapture, BackpressureAsksTheCaptureForAKeyframe) {
    auto link = connectAsHost();
    // The capture has been created but has not reported that it started. The request must reach it
    // all the same, and exactly once.
    link->onVideoBackpressure();
    rig.pump();
    EXPECT_EQ(capture().keyframeRequests, 1);
}

// A capture reports through callbacks that may fire after its session is over. Its status text and
// errors count only for the session that created it; otherwise a late error would end a healthy
// new call.
TEST_F(TessamCapture, CaptureStatusAndErrorsBelongToTheirSession) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    // The waiting text is in place as soon as the capture exists, so the figures of an earlier
    // session cannot linger there.
    EXPECT_EQ(str(t.captureStats()), "Esperando primer fotograma capturado…");
    capture().finishStart();
    capture().onCaptureStatus("Captura activa: 5 fotogramas · 100 KB · compresión de vídeo");
    rig.pump();
    EXPECT_EQ(str(t.captureStats()), "Captura activa: 5 fotogramas · 100 KB · compresión de vídeo");

    // Copied while the session is alive, so that they can still be called later, whatever the
    // controller does to the originals when the session ends.
    auto oldStatus = capture().onCaptureStatus;
    auto oldError = capture().onError;
    // An error in a running capture ends the whole session, unlike a microphone error, which only
    // turns the microphone off.
    capture().onError("Se perdió la conexión con el servidor gráfico X11.");
    rig.pump();
    EXPECT_EQ(str(t.lastSessionEvent()), "Captura interrumpida: Se perdió la conexión con el servidor gráfico X11.");
    EXPECT_FALSE(t.connected());

    // A new session; reports of the old capture change nothing.
    connectAsHost();
    ASSERT_EQ(rig.screenCaptures.size(), 2u);
    oldStatus("Captura activa: 9 fotogramas · 1 KB · JPEG compatible");
    oldError("tarde");
    rig.pump();
    EXPECT_EQ(str(t.captureStats()), "Esperando primer fotograma capturado…");
    EXPECT_TRUE(t.connected());
}

TEST_F(TessamCapture, CaptureThatCannotStart) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    // A non-empty argument makes the start fail with that reason. The session ends without a pump,
    // and the reason is appended to the fixed advice about X11.
    capture().finishStart("No se puede abrir la pantalla :0.");
    EXPECT_FALSE(t.connected());
    EXPECT_EQ(str(t.lastSessionEvent()),
              "No se pudo capturar. Revisa que la sesión sea X11. No se puede abrir la pantalla :0.");
    EXPECT_FALSE(t.sharingNotice()->isShowing());
}

// Starting a capture is asynchronous, so its answer can arrive when another session is already
// running. Three captures are used: the first fails late, the second starts normally, and the
// third succeeds late.
TEST_F(TessamCapture, LateCaptureStartsDoNotTouchTheNextSession) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    auto first = rig.screenCaptures.back();
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    // Stopped although its start never completed: ending a session does not wait for the answer.
    EXPECT_EQ(first->stops, 1);

    connectAsHost();
    auto second = rig.screenCaptures.back();
    ASSERT_NE(first, second);
    // The old start fails, or succeeds, only now.
    first->finishStart("tarde");
    EXPECT_TRUE(t.connected());
    // The log holds only the line from the deliberate disconnect. The late failure must not add a
    // second reason or end the new session.
    EXPECT_EQ(rig.log->lines, std::vector<std::string>{"Sesión detenida."});
    second->finishStart();
    EXPECT_TRUE(t.sharingNotice()->isShowing());

    // A start that completes after its session ended stops its capture at once.
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    connectAsHost();
    auto third = rig.screenCaptures.back();
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    // Counted before the late answer, since the disconnect may already have stopped this capture.
    // The completed start must bring one more stop, because an earlier one could have come before
    // there was anything running to stop.
    const int stops = third->stops;
    connectAsHost();
    third->finishStart();
    EXPECT_EQ(third->stops, stops + 1);
    EXPECT_TRUE(t.connected());
    // The current session's own capture has not finished starting, so a notice here could only
    // come from the old one.
    EXPECT_FALSE(t.sharingNotice()->isShowing());
}

TEST_F(TessamCapture, NoCapturedDisplayEndsTheSession) {
    // An empty list means the search worked and found no display. A failed search is an absent
    // list with an error text, as in the listing test below.
    rig.displays->list = std::vector<ShareableDisplay>{};
    auto& t = rig.start();
    auto link = rig.link();
    // The call is played step by step because the missing display has to be noticed twice: when
    // the user accepts, as a status text, and again if the link reports approval anyway, which
    // ends the session before a capture is made.
    link->onListening(52000);
    link->onRequest("Ana");
    rig.pump();
    t.accept();
    rig.pump();
    EXPECT_EQ(str(t.status()), "No se encuentra una pantalla para compartir.");
    // Approved all the same (the link's own path): nothing to capture.
    link->onApproved();
    rig.pump();
    EXPECT_EQ(str(t.lastSessionEvent()), "No hay pantalla seleccionada.");
    EXPECT_TRUE(rig.screenCaptures.empty());
}

TEST_F(TessamCapture, GuestCapturesNothingAndShowsPictures) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    EXPECT_TRUE(rig.screenCaptures.empty());
    auto frame = VideoFrame::allocate(4, 2);
    // Four pixels of four bytes make 16 bytes a row. Rows are filled one by one through `row(y)`,
    // so the test does not assume that they lie next to each other in memory.
    for (int y = 0; y < 2; ++y) std::memset(frame.row(y), 0x40, 16);
    rig.receivers.back()->onImage(frame);
    rig.pump();
    ASSERT_TRUE(t.hasImage());
    EXPECT_EQ(t.image().size(), QSize(4, 2));
    // The mask drops the alpha byte. With every byte set to 0x40, the three colour channels read
    // 0x404040 in whatever order they are stored.
    EXPECT_EQ(t.image().pixel(1, 1) & 0xFFFFFF, 0x404040u);
    // A receiver's status is only information: it replaces the status text and leaves the session
    // connected.
    rig.receivers.back()->onStatus("Se descartó sonido recibido que no se puede reproducir; la sesión sigue.");
    rig.pump();
    EXPECT_EQ(str(t.status()), "Se descartó sonido recibido que no se puede reproducir; la sesión sigue.");
    EXPECT_TRUE(t.connected());
}

TEST_F(TessamCapture, ListingDisplays) {
    auto& t = rig.start();
    rig.link()->onListening(52000);
    rig.pump();
    t.setSelected(9);
    // Holds the answer back so that the busy state can be seen; with immediate answers the listing
    // would be over before `listDisplays` returned.
    rig.displays->holdAnswers = true;
    rig.displays->list = std::vector<ShareableDisplay>{{4, 1920, 1080}, {9, 1280, 1024}};
    t.listDisplays();
    EXPECT_TRUE(t.busy());
    t.listDisplays();  // a second press while waiting
    EXPECT_EQ(rig.displays->listings, 1);
    rig.displays->answerHeld();
    EXPECT_FALSE(t.busy());
    // The choice is kept by display id, not by position: 9 is the second entry and stays selected
    // although 4 comes first.
    EXPECT_EQ(t.selected(), 9u);  // still there
    EXPECT_EQ(t.displays().size(), 2u);
    EXPECT_EQ(str(t.status()), "Pantalla preparada para cuando aceptes una llamada.");

    // The chosen display is gone: the first one takes its place; none left: 0.
    rig.displays->holdAnswers = false;
    rig.displays->list = std::vector<ShareableDisplay>{{4, 1920, 1080}};
    t.listDisplays();
    EXPECT_EQ(t.selected(), 4u);
    rig.displays->list = std::vector<ShareableDisplay>{};
    t.listDisplays();
    EXPECT_EQ(t.selected(), 0u);

    // No list at all stands for a failed search. The error text is added after the advice, and the
    // controller must not stay busy.
    rig.displays->list.reset();
    rig.displays->error = "sin servidor gráfico";
    t.listDisplays();
    EXPECT_EQ(str(t.status()), "Revisa que la sesión sea X11 y vuelve a abrir la app. sin servidor gráfico");
    EXPECT_FALSE(t.busy());

    // Permission is checked before the search, so the number of listings stays as it was and the
    // user is told where to grant access.
    rig.displays->allowed = false;
    const int listings = rig.displays->listings;
    t.listDisplays();
    EXPECT_EQ(str(t.status()),
              "Abre Preparación de este equipo y autoriza Pantalla y audio del sistema antes de buscar pantallas.");
    EXPECT_EQ(rig.displays->listings, listings);
}

// Covers both ways a listing and a call can collide. A call that arrives during a listing is
// refused, and a listing asked for during a session is not carried out.
TEST_F(TessamCapture, ListingDuringASessionDoesNothingAndACallerMeanwhileGetsReceptionBack) {
    auto& t = rig.start();
    auto listening = rig.link();
    listening->onListening(52000);
    rig.pump();
    rig.displays->holdAnswers = true;
    t.listDisplays();
    listening->onRequest("Ana");  // refused: this computer is busy
    rig.pump();
    EXPECT_FALSE(t.requestPending());
    EXPECT_FALSE(t.incomingLink());
    rig.displays->answerHeld();
    EXPECT_FALSE(t.busy());
    // The refused call used up the first link. Once the listing ends a second one takes its place;
    // without it this computer could no longer be called.
    ASSERT_EQ(rig.links->links.size(), 2u);  // listening again
    EXPECT_TRUE(t.incomingLink());

    rig.displays->holdAnswers = false;
    connectAsHost();
    ASSERT_TRUE(t.active());
    const int listings = rig.displays->listings;
    t.listDisplays();
    // The counter goes up as soon as a search is asked for, as the held one above shows, so an
    // unchanged count means the request never got that far.
    EXPECT_EQ(rig.displays->listings, listings);
    EXPECT_FALSE(t.busy());
}

TEST_F(TessamCapture, MicrophoneOnAndOffOnEitherSide) {
    for (bool host : {true, false}) {
        SCOPED_TRACE(host ? "host" : "guest");
        // Hides the fixture's rig on purpose: host and guest each need a controller with no
        // microphone history.
        ControllerRig rig;
        auto& t = rig.start();
        t.toggleMicrophone();  // not connected: nothing
        EXPECT_TRUE(rig.microphones.empty());

        auto link = host ? rig.connectAsHost() : rig.connectAsGuest();
        auto recorder = std::make_shared<FakeRecorder>();
        t.recordingTap().set(recorder);
        t.toggleMicrophone();
        ASSERT_EQ(rig.microphones.size(), 1u);
        EXPECT_TRUE(t.micBusy());
        t.toggleMicrophone();  // pressed twice: one microphone
        EXPECT_EQ(rig.microphones.size(), 1u);
        auto mic = rig.microphones.back();
        mic->answer(true);
        EXPECT_EQ(mic->starts, 1);
        // Busy covers two waits in a row, first the permission answer and then the opening of the
        // device. The microphone counts as on only after `finishStart`.
        EXPECT_TRUE(t.micBusy());
        mic->finishStart();
        EXPECT_FALSE(t.micBusy());
        EXPECT_TRUE(t.micOn());
        EXPECT_EQ(t.microphone(), mic);

        mic->onPacket(media(PacketKind::voice, 5.0));
        // The local voice goes to its own lane in the recording and to the link, again without a
        // pump.
        EXPECT_EQ(recorder->lanes(), (std::vector<std::pair<PacketKind, Lane>>{{PacketKind::voice, Lane::localVoice}}));
        EXPECT_EQ(link->sentOf(PacketKind::voice).size(), 1u);

        t.toggleMicrophone();
        EXPECT_FALSE(t.micOn());
        EXPECT_EQ(mic->stops, 1);
        EXPECT_FALSE(t.microphone());
    }
}

// Goes through the ways a microphone can fail to open. None of them may end the session or leave
// the busy flag set, since a flag left behind would make later presses do nothing.
TEST_F(TessamCapture, MicrophoneRefusedFailingOrOutlivedBySession) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;

    t.toggleMicrophone();
    rig.microphones.back()->answer(false);
    EXPECT_EQ(str(t.status()), "Micrófono no disponible. Conecta un micrófono o activa una entrada de sonido para hablar.");
    EXPECT_FALSE(t.micBusy());
    EXPECT_EQ(rig.microphones.back()->starts, 0);

    // The reason is shown after the lead-in once, whether or not the sound layer already wrote it.
    for (const std::string failure : {"No hay ningún micrófono disponible.",
                                      "No se pudo abrir el micrófono: acceso denegado"}) {
        // Each press after a failure creates a new microphone, so `back()` is the one this round
        // is about.
        t.toggleMicrophone();
        rig.microphones.back()->answer(true);
        rig.microphones.back()->finishStart(failure);
        EXPECT_FALSE(t.micOn());
        EXPECT_FALSE(t.micBusy());
        EXPECT_FALSE(t.microphone());
    }
    // The last failure in the loop already begins with the lead-in, so it is shown unchanged.
    EXPECT_EQ(str(t.status()), "No se pudo abrir el micrófono: acceso denegado");
    // The loop overwrote the status of the plain reason, so that failure is repeated to see it
    // gain the lead-in.
    t.toggleMicrophone();
    rig.microphones.back()->answer(true);
    rig.microphones.back()->finishStart("No hay ningún micrófono disponible.");
    EXPECT_EQ(str(t.status()), "No se pudo abrir el micrófono: No hay ningún micrófono disponible.");
    EXPECT_TRUE(t.connected());

    // The session ends while the permission question is open: no microphone.
    t.toggleMicrophone();
    auto asked = rig.microphones.back();
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    // Permission granted after the session has ended must not open the device.
    asked->answer(true);
    EXPECT_EQ(asked->starts, 0);
    EXPECT_FALSE(t.micBusy());

    // …or while it opens: it is closed again.
    connectAsGuest();
    t.toggleMicrophone();
    auto opening = rig.microphones.back();
    opening->answer(true);
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    opening->finishStart();
    EXPECT_EQ(opening->stops, 1);
    EXPECT_FALSE(t.micOn());
    EXPECT_FALSE(t.micBusy());
    EXPECT_FALSE(t.microphone());
}

TEST_F(TessamCapture, MicrophoneThatStopsByItselfIsTurnedOff) {
    connectAsHost();
    auto& t = *rig.tessam;
    t.toggleMicrophone();
    auto mic = rig.microphones.back();
    mic->answer(true);
    mic->finishStart();
    ASSERT_TRUE(t.micOn());
    mic->onError("El micrófono dejó de estar disponible.");
    rig.pump();
    EXPECT_FALSE(t.micOn());
    // The controller stops the microphone even though it failed by itself, and it does so once.
    // The call goes on.
    EXPECT_EQ(mic->stops, 1);
    EXPECT_EQ(str(t.status()), "El micrófono dejó de estar disponible.");
    EXPECT_TRUE(t.connected());
}

TEST_F(TessamCapture, SessionEndStopsTheMicrophone) {
    connectAsGuest();
    auto& t = *rig.tessam;
    t.toggleMicrophone();
    auto mic = rig.microphones.back();
    mic->answer(true);
    mic->finishStart();
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    EXPECT_EQ(mic->stops, 1);
    EXPECT_FALSE(t.micOn());
}

// ---- Playback timing ----------------------------------------------------------

TEST_F(TessamCapture, EveryNewReceiverGetsTheCurrentSettings) {
    auto& t = rig.start();
    t.setJitter(300);
    t.setOffset(-120);
    t.setProgramVolume(0.25);
    t.setVoiceVolume(0.5);
    connectAsGuest();
    // At least two means that the receiver checked is not the first one made, so the settings did
    // reach one created after they were set.
    ASSERT_GE(rig.receivers.size(), 2u);
    // The order is jitter, offset, program volume, voice volume. The volumes are set as doubles
    // and handed over as floats.
    EXPECT_EQ(rig.receivers.back()->configured, std::make_tuple(300.0, -120.0, 0.25f, 0.5f));
    EXPECT_EQ(rig.receivers.back()->resets, 0);
}

// `updatePlayback` hands over the current values and leaves the receiver's clock alone, while
// `applyTiming` also resets it. Sending volume changes down the second path would interrupt
// playback at each move of a slider.
TEST_F(TessamCapture, VolumeChangesApplyAtOnceWithoutRestartingTheClock) {
    connectAsGuest();
    auto& t = *rig.tessam;
    auto receiver = rig.receivers.back();
    t.setVoiceVolume(0.3);
    t.updatePlayback();
    EXPECT_EQ(receiver->configured, std::make_tuple(80.0, 0.0, 1.0f, 0.3f));
    EXPECT_EQ(receiver->resets, 0);
    t.applyTiming();
    EXPECT_EQ(receiver->resets, 1);
}

TEST_F(TessamCapture, TimingIsCorrectedWrittenBackAndAppliedOnceItSettles) {
    connectAsGuest();
    auto& t = *rig.tessam;
    auto receiver = rig.receivers.back();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double jitter, offset, jitterAfter, offsetAfter;
    };
    // Jitter is held to 80–2000 and offset to ±2000, so 50 becomes 80 and -2500 becomes -2000.
    // Values that are not finite are replaced, not clamped: an infinite jitter gives 150 rather
    // than 2000, and an infinite offset gives 0.
    const Case cases[] = {
        {50, 0, 80, 0},           {5000, 0, 2000, 0},      {nan, 0, 150, 0},    {80, -2500, 80, -2000},
        {2000, inf, 2000, 0},     {120, 2500, 120, 2000},  {inf, -inf, 150, 0}, {300, 150, 300, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.jitter) + " / " + std::to_string(c.offset));
        const int resets = receiver->resets;
        t.setJitter(c.jitter);
        t.setOffset(c.offset);
        t.scheduleTiming();
        // The corrected values can be read back straight away; only handing them to the receiver
        // waits.
        EXPECT_EQ(t.jitter(), c.jitterAfter);
        EXPECT_EQ(t.offset(), c.offsetAfter);
        // The delay is 0.15 s. At 0.14 s nothing may have happened, and at 0.16 s exactly one
        // reset must have.
        rig.advance(0.14);
        EXPECT_EQ(receiver->resets, resets);
        rig.advance(0.02);
        EXPECT_EQ(receiver->resets, resets + 1);
        EXPECT_EQ(receiver->configured, std::make_tuple(c.jitterAfter, c.offsetAfter, 1.0f, 1.0f));
    }

    // Ten changes within 0.1 s: one restart, 0.15 s after the last.
    const int resets = receiver->resets;
    // Each change starts the wait anew. By the first check 0.23 s have passed since the first
    // change but only 0.14 s since the last, so a delay counted from the first would already have
    // fired. The value applied is the last one, 10 × 9 = 90.
    for (int i = 0; i < 10; ++i) {
        t.setOffset(10.0 * i);
        t.scheduleTiming();
        rig.advance(0.01);
    }
    rig.advance(0.13);
    EXPECT_EQ(receiver->resets, resets);
    rig.advance(0.02);
    EXPECT_EQ(receiver->resets, resets + 1);
    EXPECT_EQ(std::get<1>(*receiver->configured), 90.0);
    // A further second shows that the nine earlier changes left no restarts waiting.
    rig.advance(1.0);
    EXPECT_EQ(receiver->resets, resets + 1);
}

TEST_F(TessamCapture, APendingTimingChangeDiesWithItsSession) {
    connectAsGuest();
    auto& t = *rig.tessam;
    auto receiver = rig.receivers.back();
    t.setJitter(500);
    t.scheduleTiming();
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    connectAsGuest();
    auto next = rig.receivers.back();
    ASSERT_NE(next, receiver);
    // Far beyond the 0.15 s delay, so a timer that had outlived its session would have fired by
    // now and reset one of the two receivers.
    rig.advance(1.0);
    EXPECT_EQ(receiver->resets, 0);
    EXPECT_EQ(next->resets, 0);
    // The new receiver got the value at its creation, without a restart.
    EXPECT_EQ(std::get<0>(*next->configured), 500.0);
}

TEST_F(TessamCapture, QualityPresetsInOrderWithTheirDescriptions) {
    auto& t = rig.start();
    const QVariantList presets = t.qualityPresets();
    // Order matters, since entries are compared by position. The labels are more than display
    // text: `selectQuality` accepts them, and the quality message to the guest carries them.
    const std::pair<const char*, const char*> expected[] = {
        {"Fluida", "Movimiento ágil · hasta 25 fps · 1280 px"},
        {"Equilibrada", "Movimiento y detalle · hasta 25 fps · 1600 px"},
        {"Precisión", "Textos y detalles · hasta 25 fps · 1920 px"},
        {"Turbo", "Texto definido · blanco y negro · contraste ajustable · mínimo consumo. No usar para valorar color."},
    };
    ASSERT_EQ(presets.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const auto preset = presets[i].toMap();
        EXPECT_EQ(str(preset.value(QStringLiteral("label")).toString()), expected[i].first);
        EXPECT_EQ(str(preset.value(QStringLiteral("detail")).toString()), expected[i].second);
    }
}

TEST_F(TessamCapture, WithoutASessionAChosenQualityHoldsAtOnce) {
    auto& t = rig.start();
    for (const char* label : {"Fluida", "Turbo", "Equilibrada"}) {
        t.selectQuality(QString::fromUtf8(label));
        EXPECT_EQ(str(t.captureQualityText()), label);
        EXPECT_FALSE(t.qualityBusy());
    }
    // An unknown label is ignored and the last valid choice stays.
    t.selectQuality(QStringLiteral("Máxima"));  // no such preset
    EXPECT_EQ(str(t.captureQualityText()), "Equilibrada");

    // The next capture starts with it.
    auto link = connectAsHost();
    EXPECT_EQ(capture().startedQuality, CaptureQuality::balanced);
    // The preset was handed over with the start itself, not as a change made afterwards.
    EXPECT_TRUE(capture().qualities.empty());
}

TEST_F(TessamCapture, HostAppliesAQualityToItsRunningCaptureAndTellsTheGuest) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    link->onPacket(peerPairing());
    rig.pump();
    // Before the capture runs, a choice changes nothing.
    t.selectQuality(CaptureQuality::fluid);
    // The choice is dropped, not saved for later: the capture will still start as sharp. This
    // differs from choosing with no session, where the choice is kept.
    EXPECT_TRUE(capture().qualities.empty());
    EXPECT_EQ(t.captureQuality(), CaptureQuality::sharp);
    capture().finishStart();
    // The start has already announced a quality, so later messages are counted from here.
    const auto announced = link->sentOf(PacketKind::qualityState).size();

    // Keeps the capture's answer back until `finishQuality`, which opens the window in which the
    // controller is busy and the old preset is still in force.
    capture().holdQuality = true;
    t.setTurboContrast(1.3);
    t.selectQuality(CaptureQuality::turbo);
    EXPECT_TRUE(t.qualityBusy());
    // The contrast is passed on along with the request, before the capture has answered about the
    // preset.
    EXPECT_EQ(capture().contrasts.back(), 1.3);
    EXPECT_EQ(capture().qualities, std::vector<CaptureQuality>{CaptureQuality::turbo});
    EXPECT_EQ(t.captureQuality(), CaptureQuality::sharp);  // only once the capture took it
    t.selectQuality(CaptureQuality::fluid);  // ignored while busy
    EXPECT_EQ(capture().qualities.size(), 1u);

    capture().finishQuality();
    EXPECT_FALSE(t.qualityBusy());
    EXPECT_EQ(t.captureQuality(), CaptureQuality::turbo);
    EXPECT_EQ(t.activeQuality(), CaptureQuality::turbo);
    EXPECT_EQ(str(t.status()), "Imagen: Turbo");
    auto states = link->sentOf(PacketKind::qualityState);
    ASSERT_EQ(states.size(), announced + 1);
    auto options = VideoQualityOptions::decode(states.back().payload.view());
    ASSERT_TRUE(options);
    EXPECT_EQ(options->quality, "Turbo");
    EXPECT_DOUBLE_EQ(options->contrast, 1.3);
}

TEST_F(TessamCapture, AQualityTheCaptureRefusesKeepsThePreviousOne) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    link->onPacket(peerPairing(std::vector<std::string>{"quality-v1"}));
    rig.pump();
    capture().finishStart();
    // The refusal comes at once, inside `selectQuality`, so there is no busy state to wait out.
    capture().qualityError = "sin memoria";
    t.selectQuality(CaptureQuality::fluid);
    EXPECT_FALSE(t.qualityBusy());
    EXPECT_EQ(t.captureQuality(), CaptureQuality::sharp);
    EXPECT_EQ(t.activeQuality(), CaptureQuality::sharp);
    EXPECT_EQ(str(t.status()), "No se pudo cambiar la imagen. Se conserva la calidad anterior.");
    // The guest's picker goes back to the preset in force.
    auto states = link->sentOf(PacketKind::qualityState);
    // One message from the start and one from the refusal. The second repeats the unchanged
    // preset, as a bare label because this peer announced only `quality-v1`.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(std::string(states.back().payload.text()), "Precisión");
}

TEST_F(TessamCapture, AQualityAnswerAfterTheSessionEndedChangesNothing) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    link->onPacket(peerPairing());
    rig.pump();
    capture().finishStart();
    const auto announced = link->sentOf(PacketKind::qualityState).size();
    capture().holdQuality = true;
    // Refers to the capture whose answer is pending; the rig's list keeps it alive after the
    // disconnect.
    auto& held = capture();
    t.selectQuality(CaptureQuality::fluid);
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    // The end of the session clears the busy flag itself, without waiting for an answer that may
    // never come.
    EXPECT_FALSE(t.qualityBusy());
    // Taken after the disconnect, so that only the late answer could still change it.
    const auto status = t.status();
    held.finishQuality();
    EXPECT_EQ(t.captureQuality(), CaptureQuality::sharp);
    EXPECT_EQ(t.status(), status);
    EXPECT_FALSE(t.qualityBusy());
    EXPECT_EQ(link->sentOf(PacketKind::qualityState).size(), announced);
}

TEST_F(TessamCapture, AGuestCannotAskForTurboFromAnOlderPeer) {
    struct Case {
        std::vector<std::string> features;
        CaptureQuality choice;
        const char* status;  // empty: unchanged
    };
    // Turbo needs more than `quality-v1` from the host, so both lists without it give the same
    // advice. The third host reads no quality messages at all: even an ordinary preset is dropped,
    // this time without a word.
    const Case cases[] = {
        {{"quality-v1"}, CaptureQuality::turbo, "Instala 0.8.3 o posterior en el otro equipo para solicitar Turbo."},
        {{}, CaptureQuality::turbo, "Instala 0.8.3 o posterior en el otro equipo para solicitar Turbo."},
        {{"video-efficient-v1"}, CaptureQuality::fluid, ""},  // a host that does not read quality messages
    };
    for (const auto& c : cases) {
        ControllerRig local;
        auto link = local.connectAsGuest();
        auto& t = *local.tessam;
        link->onPacket(peerPairing(c.features));
        local.pump();
        const auto before = t.status();
        t.selectQuality(c.choice);
        // An empty expected text stands for "as before", so it is replaced by the status read just
        // before the choice.
        EXPECT_EQ(str(t.status()), *c.status ? std::string(c.status) : str(before));
        EXPECT_EQ(t.captureQuality(), CaptureQuality::sharp);
        EXPECT_FALSE(t.qualityBusy());
        // The guest must neither send the request nor show the preset as chosen, or its picker
        // would differ from what the host really captures.
        EXPECT_TRUE(link->sentOf(PacketKind::qualityRequest).empty());
    }
}

}  // namespace
}  // namespace tessam
