// The controller's start-up, session wiring, dispatcher and ending, against
// scripted links.
#include <gtest/gtest.h>

#include <QJSEngine>
#include <QQmlEngine>

#include "identity/local_directory.h"
#include "recording/recording_clock_message.h"
#include "support/controller_rig.h"
#include "wire/invitation.h"
#include "wire/pairing_offer.h"

namespace tessam {
namespace {

// Seeds the peer's machine identity. Being fixed, it gives the peer the same ID in each test, so
// an `accepted` payload and a later pairing offer agree without further setup.
const std::string peerUuid = "a1b2c3d4-0000-4111-8222-333344445555";

// The other machine, as far as a controller sees it: an identity and the pairing packets made from
// it. Its key, 32 bytes of 0x5A, equals the default key of connectAsGuest, so the invitation and
// the offer carry the same key unless a test chooses otherwise.
struct Peer {
    DeviceIdentity identity{DeviceIdentity::machineSeed(peerUuid), Bytes(32, 0x5A)};
    std::string id() const { return identity.id(); }
    // By default the peer announces the same capabilities as the controller under test. Passing
    // nullopt makes an offer without any feature list, which is not the same as leaving the
    // argument out.
    Packet pairing(std::optional<std::vector<std::string>> features = Tessam::capabilities()) const {
        return Packet(PacketKind::pairing, 0, PairingOffer{id(), identity.pairingKey, std::move(features)}.encoded());
    }
    // Keeps the ID and swaps the key, for sessions opened with an invitation key other than the
    // identity's own.
    Packet pairingWithKey(Bytes key) const {
        return Packet(PacketKind::pairing, 0, PairingOffer{id(), std::move(key), Tessam::capabilities()}.encoded());
    }
};

// Host: listening, a caller asks, the host accepts, the link approves.
std::shared_ptr<FakeLanLink> connectAsHost(ControllerRig& rig, const std::string& caller = "Ana") {
    // Reuses a controller that is already running, so a test may start it first, or end one
    // session and open the next on the same rig.
    auto& t = rig.tessam ? *rig.tessam : rig.start();
    auto link = rig.link();
    link->onListening(52000);
    link->onSecureReady();
    link->onRequest(caller);
    // The link's reports are queued for the main thread. Without this pump the controller would
    // not yet know of a request when accept() is called.
    rig.pump();
    t.accept();
    rig.pump();
    // accept() asks the link to approve; the session becomes connected with the link's own
    // onApproved, which the next line reports.
    EXPECT_EQ(link->approvals, 1);
    link->onApproved();
    rig.pump();
    return link;
}

// Guest: a call by link, the host's `accepted`, approval.
std::shared_ptr<FakeLanLink> connectAsGuest(ControllerRig& rig, const Peer& peer, const Bytes& key = Bytes(32, 0x5A)) {
    auto& t = rig.tessam ? *rig.tessam : rig.start();
    // The invitation text holds address, port and key, so call() can connect at once. A bare ID
    // would start a directory search instead.
    t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, key).text()));
    t.call();
    rig.pump();
    // Fetched after the call, because calling replaces the listening link with a new one in the
    // guest role.
    auto link = rig.link();
    EXPECT_EQ(link->settings.role, LinkRole::guest);
    link->onSecureReady();
    // Comes before the approval: it tells the controller the host's ID, to which the invitation
    // key is then tied and which a later pairing offer has to match.
    link->onPacket(textPacket(PacketKind::accepted, peer.id()));
    link->onApproved();
    rig.pump();
    return link;
}

// Holds one rig and one peer per test. The rig is built but not started, so a test can still
// change addresses, the seed or timeouts before start() reads them. The helpers wrap the free
// functions above, which stay free because some tests connect rigs of their own.
class TessamSession : public ::testing::Test {
protected:
    std::shared_ptr<FakeLanLink> connectAsHost(const std::string& caller = "Ana") {
        return tessam::connectAsHost(rig, caller);
    }
    std::shared_ptr<FakeLanLink> connectAsGuest(const Bytes& key = Bytes(32, 0x5A)) {
        return tessam::connectAsGuest(rig, peer, key);
    }

    ControllerRig rig;
    Peer peer;
};

TEST_F(TessamSession, StartUpListensWithATemporaryIdentity) {
    auto& t = rig.start();
    // Built with an empty key: the display ID, ID and service name compared below follow from the
    // seed alone, while the real pairing key is read from the controller.
    DeviceIdentity own{rig.seed, {}};
    EXPECT_EQ(str(t.deviceID()), own.displayID());
    EXPECT_TRUE(t.identityReady());
    EXPECT_FALSE(t.persistentIdentity());
    ASSERT_TRUE(t.identity());
    EXPECT_EQ(t.identity()->pairingKey.size(), 32u);
    EXPECT_EQ(rig.store->itemCount(), 0u);  // a temporary identity never reaches the keyring
    EXPECT_TRUE(rig.delegate->beforeQuit);
    EXPECT_EQ(rig.delegate->sharingNotice.lock(), t.sharingNotice());

    ASSERT_EQ(rig.links->links.size(), 1u);
    auto link = rig.link();
    EXPECT_EQ(link->settings.role, LinkRole::host);
    EXPECT_EQ(link->settings.secret, t.identity()->pairingKey);
    EXPECT_EQ(link->settings.name, own.displayID() + " · Estudio");
    EXPECT_EQ(link->settings.serviceName, own.serviceName());
    EXPECT_EQ(link->settings.hostID, own.id());
    // Port 0 leaves the choice to the system. The number becomes known with onListening, and later
    // listening links ask for that same port again.
    EXPECT_EQ(link->listenedPort, std::optional<std::uint16_t>(0));
    EXPECT_EQ(str(t.status()), "Preparando conexión cifrada…");
    EXPECT_EQ(str(t.sessionLabel()), "Preparando disponibilidad");
    // Waiting for calls is not a session, and until the port is reported the controller cannot be
    // reached either, so both flags start out false.
    EXPECT_FALSE(t.active());
    EXPECT_FALSE(t.available());

    link->onListening(52000);
    rig.pump();
    EXPECT_TRUE(t.available());
    EXPECT_EQ(t.listeningPort(), 52000);
    // The shared text joins the rig's local address, the port just reported and the pairing key.
    // It therefore cannot exist before onListening.
    EXPECT_EQ(str(t.shareText()), Invitation("10.0.0.5", 52000, t.identity()->pairingKey).text());
    EXPECT_EQ(str(t.availabilityStatus()), "Disponible para recibir llamadas");
    EXPECT_EQ(str(t.sessionLabel()), "Esperando llamada");
    EXPECT_EQ(str(t.status()), "Listo para llamar por ID o enlace y recibir solicitudes.");
}

TEST_F(TessamSession, NoComputerNameFallsBackToMac) {
    // Has to happen before start(), since the name is put into the settings of the first listening
    // link.
    rig.computer.reset();
    rig.start();
    EXPECT_EQ(rig.link()->settings.name, (DeviceIdentity{rig.seed, {}}.displayID() + " · Mac"));
}

TEST_F(TessamSession, UnreadableHardwareSeedMakesNoIdentity) {
    // With no seed there is no ID and no key for a link to use, so the controller starts but opens
    // no listening link at all.
    rig.seedFails = true;
    auto& t = rig.start();
    EXPECT_EQ(str(t.deviceID()), "ID no disponible");
    EXPECT_EQ(str(t.status()), "No se pudo preparar una identidad temporal segura.");
    EXPECT_FALSE(t.identityReady());
    EXPECT_FALSE(t.identity());
    EXPECT_TRUE(rig.links->links.empty());
    EXPECT_EQ(str(t.localLabel()), "Sin red local");
}

TEST_F(TessamSession, NetworkPathReportsRestartReception) {
    // Emptied before start(), so the first attempt to listen finds no address and gives up without
    // creating a link.
    rig.addresses.clear();
    auto& t = rig.start();
    EXPECT_EQ(str(t.availabilityStatus()), "Sin red local para recibir llamadas.");
    EXPECT_TRUE(rig.links->links.empty());
    EXPECT_EQ(str(t.localLabel()), "Sin red local");

    // The address must be in place before the report is pumped: the report makes the controller
    // try to listen again, and that attempt reads the list.
    rig.addresses = {{"enp3s0", "192.168.1.20", true, false, true, false, true}};
    rig.wired->report(true);
    rig.pump();
    EXPECT_TRUE(t.networkAvailable());
    EXPECT_EQ(str(t.localLabel()), "App lista");
    ASSERT_EQ(rig.links->links.size(), 1u);

    // Wi-Fi coming and going while Ethernet stays: still a network, and no second link.
    rig.wifi->report(true);
    // Both Wi-Fi reports are queued before one pump and handled in order. The state that counts
    // afterwards is Ethernet up, Wi-Fi down.
    rig.wifi->report(false);
    rig.pump();
    EXPECT_TRUE(t.networkAvailable());
    EXPECT_TRUE(t.ethernetAvailable());
    EXPECT_FALSE(t.wifiAvailable());
    EXPECT_EQ(rig.links->links.size(), 1u);

    // Losing every path stops nothing.
    rig.wired->report(false);
    rig.pump();
    EXPECT_FALSE(t.networkAvailable());
    EXPECT_EQ(str(t.localLabel()), "Sin red local");
    // The link from before is still the newest one and stays open, so a short loss of network does
    // not cost the listening port.
    EXPECT_EQ(rig.link()->closes, 0);
}

TEST_F(TessamSession, LocalLabelAndSessionPending) {
    auto& t = rig.start();
    rig.wifi->report(true);
    rig.pump();
    EXPECT_EQ(str(t.localLabel()), "App lista");
    EXPECT_FALSE(t.sessionPending());

    // A search by ID is pending although no session is active.
    t.setTarget(QStringLiteral("123 456 789 012"));
    t.call();
    rig.pump();
    EXPECT_FALSE(t.active());
    // sessionPending() is wider than active(): it also covers the directory search, during which
    // no guest link exists yet.
    EXPECT_TRUE(t.sessionPending());
}

TEST_F(TessamSession, SleepWhileListeningResetsWithoutLogLine) {
    auto& t = rig.start();
    auto first = rig.link();
    first->onListening(52000);
    rig.pump();
    // The handler is called directly, as the system event would do, and its work is seen after the
    // pump.
    rig.events->handlers.willSleep();
    rig.pump();
    // At least one close is asked for, not an exact count, so the reset may close the link along
    // more than one path.
    EXPECT_GE(first->closes, 1);
    EXPECT_TRUE(rig.log->lines.empty());
    EXPECT_TRUE(str(t.lastSessionEvent()).empty());
    ASSERT_EQ(rig.links->links.size(), 2u);  // listening again
    // The new link asks for the port the old one had, so an invitation already handed out still
    // names the right port.
    EXPECT_EQ(rig.link()->listenedPort, 52000);
    EXPECT_EQ(str(t.status()), "Preparando conexión cifrada…");
}

TEST_F(TessamSession, SessionSwitchEndsAConnectedSession) {
    connectAsHost();
    auto& t = *rig.tessam;
    ASSERT_TRUE(t.connected());
    // A switch of user session takes the same path as sleep and records the same reason. Here a
    // session was connected, so unlike the listening case it leaves one log line.
    rig.events->handlers.sessionInactive();
    rig.pump();
    EXPECT_FALSE(t.connected());
    EXPECT_EQ(str(t.lastSessionEvent()), Tessam::sleepReason);
    ASSERT_EQ(rig.log->lines.size(), 1u);
    EXPECT_EQ(rig.log->lines[0], Tessam::sleepReason);
}

TEST_F(TessamSession, IncomingRequestShowsTheCallersClaimAsPlainText) {
    auto& t = rig.start();
    auto link = rig.link();
    link->onListening(52000);
    link->onSecureReady();
    rig.pump();
    EXPECT_EQ(str(t.sessionLabel()), "Esperando solicitud");
    // A right-to-left override and a bell must not reach the window.
    link->onRequest("Ana\u202E\x07 · Portátil");
    link->onListening(52001);  // a late report of the waiting period
    rig.pump();
    EXPECT_EQ(str(t.peer()), "Ana · Portátil");
    EXPECT_EQ(str(t.status()),
              "Solicitud de Ana · Portátil. Comprueba que sea la persona con quien compartiste la invitación.");
    EXPECT_TRUE(t.requestPending());
    EXPECT_TRUE(t.active());
    // An incoming request opens the side panel, where it can be accepted or refused.
    EXPECT_TRUE(t.settings());
    EXPECT_EQ(t.role(), Tessam::Role::host);
    EXPECT_EQ(str(t.sessionLabel()), "Llamada entrante · aceptar o rechazar");
    EXPECT_FALSE(t.available());
    // The late report named 52001, yet the port stays 52000 and the request stays on screen. A
    // waiting-period report must not undo a pending request.
    EXPECT_EQ(t.listeningPort(), 52000);
    EXPECT_FALSE(t.incomingLink());
}

TEST_F(TessamSession, ReportsOfAReplacedLinkAreDropped) {
    auto& t = rig.start();
    // The test keeps its own reference, so it can go on making reports through this link after the
    // controller has replaced it.
    auto listening = rig.link();
    t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, Bytes(32, 1)).text()));
    t.call();
    rig.pump();
    ASSERT_EQ(rig.links->links.size(), 2u);
    // Calling gives up reception: the listening link is closed once, and the guest link is the
    // second one created.
    EXPECT_EQ(listening->closes, 1);
    listening->onStatus("Conexión cifrada. Esperando solicitud.");
    listening->onRequest("Intruso");
    listening->onClosedReason("La conexión se ha cerrado.");
    rig.pump();
    // This text belongs to the new guest link. Had the old link's status or closing reason got
    // through, it would stand here, or the call would have ended.
    EXPECT_EQ(str(t.status()), "Preparando conexión cifrada…");
    EXPECT_FALSE(t.requestPending());
    EXPECT_TRUE(t.active());
    EXPECT_EQ(str(t.sessionLabel()), "Conectando al anfitrión");
}

TEST_F(TessamSession, ReportsInFlightWhenASessionEndsChangeNothing) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    ASSERT_TRUE(t.connected());
    // Reports the link made before the session ended, still queued for the main thread.
    link->onStatus("Esperando red: tarde");
    link->onPacket(textPacket(PacketKind::controlGranted, Uuid::random().string()));
    link->onVoiceStatus("Voz por canal independiente");
    link->onApproved();
    link->onClosedReason("El otro equipo ha dejado de responder.");
    // disconnect() acts at once, while the five reports above wait in the queue. The pump
    // therefore delivers them to a controller whose session is already over.
    t.disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();
    EXPECT_FALSE(t.connected());
    EXPECT_FALSE(t.active());
    EXPECT_TRUE(str(t.controlEpoch()).empty());
    // The voice text is back at its starting value, so the queued "canal independiente" was not
    // applied after the reset.
    EXPECT_EQ(str(t.voiceStatus()), "Voz por canal compartido");
    EXPECT_EQ(str(t.lastSessionEvent()), "Sesión detenida.");
    EXPECT_EQ(str(t.status()), "Preparando conexión cifrada…");  // the new listening link's
    // One line with the local reason. The queued closing reason adds neither a second line nor a
    // second ending.
    EXPECT_EQ(rig.log->lines, std::vector<std::string>{"Sesión detenida."});
}

TEST_F(TessamSession, RequestWhileSearchingKeepsTheSearchAndListensAfterwards) {
    // A short search time lets waitFor below see the search run out in real time. It is set before
    // start().
    rig.directoryTimeout = 0.3;
    auto& t = rig.start();
    auto listening = rig.link();
    listening->onListening(52000);
    rig.pump();
    t.setTarget(QStringLiteral("123456789012"));
    t.call();
    rig.pump();
    ASSERT_TRUE(t.busy());
    // The exact text is kept so that the steps below can show that a refused request does not
    // overwrite it.
    const auto searching = t.status();
    EXPECT_EQ(str(searching), "Buscando ID 123456789012 en la red local…");

    listening->onRequest("Intruso");
    rig.pump();
    // The request is refused by closing its link. Nothing about the caller is shown, as the user
    // is busy with a call of their own.
    EXPECT_EQ(listening->closes, 1);
    rig.pump();  // the closing report of the refused link
    EXPECT_EQ(t.status(), searching);
    EXPECT_EQ(str(t.sessionLabel()), "Buscando equipo");
    EXPECT_FALSE(t.requestPending());
    EXPECT_FALSE(t.available());
    // The flag and the text differ here: available() is false because the link is gone, while the
    // text still speaks of availability. A change that ties the two together will show up here.
    EXPECT_NE(str(t.availabilityStatus()).find("Disponible"), std::string::npos);

    // The search ends; reception starts again.
    ASSERT_TRUE(rig.waitFor([&] { return !t.busy(); }));
    EXPECT_EQ(str(t.connectionNotice()), LocalDirectory::notFoundText);
    ASSERT_EQ(rig.links->links.size(), 2u);
    EXPECT_EQ(rig.link()->settings.role, LinkRole::host);
    // Reception resumes on port 52000, the one reported before the search, rather than on a new
    // one.
    EXPECT_EQ(rig.link()->listenedPort, 52000);
}

TEST_F(TessamSession, ApprovalSendsTheOwnPairingOffer) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    EXPECT_TRUE(t.connected());
    EXPECT_TRUE(t.networkVerified());
    // Once connected there is nothing left to share, so the invitation text is emptied.
    EXPECT_TRUE(str(t.shareText()).empty());
    EXPECT_EQ(str(t.sessionLabel()), "Sesión conectada");
    EXPECT_EQ(str(t.status()), "Conectado · Solo visualización hasta que el emisor conceda control.");
    EXPECT_TRUE(t.settings());  // the host keeps its side panel
    // Approval on the host also gives the injector its display. The check is an ASSERT because the
    // next line dereferences the optional.
    ASSERT_TRUE(rig.injector->displayID);
    EXPECT_EQ(*rig.injector->displayID, 7u);

    auto offers = link->sentOf(PacketKind::pairing);
    // One offer per approval. It carries the controller's own ID and key, so the peer can remember
    // this machine and call it by ID later.
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].pts, 0);
    auto offer = PairingOffer::decode(offers[0].payload.view());
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->id, rig.id());
    EXPECT_EQ(offer->key, t.identity()->pairingKey);
    ASSERT_TRUE(offer->features);
    // The full list is compared, order included. A capability that is added, renamed or moved in
    // capabilities() needs the same change here.
    EXPECT_EQ(*offer->features,
              (std::vector<std::string>{"screen-switch-v1", "quality-v1", "video-efficient-v1", "voice-channel-v1",
                                        "files-v1", "cursor-v1", "recording-v1", "recording-clock-v1"}));
}

TEST_F(TessamSession, GuestApprovalClosesTheSidePanel) {
    connectAsGuest();
    EXPECT_TRUE(rig.tessam->connected());
    // The guest's panel closes to leave room for the remote picture, unlike the host's, which
    // stays open after approval.
    EXPECT_FALSE(rig.tessam->settings());
    EXPECT_EQ(str(rig.tessam->sessionLabel()), "Sesión conectada");
}

TEST_F(TessamSession, WithoutIdentityApprovalSendsNoOffer) {
    // The invitation brings its own key, so a guest can connect without having an ID. It just has
    // nothing to offer for pairing, and its name shows the placeholder text in place of the ID.
    rig.seedFails = true;
    auto link = connectAsGuest();
    EXPECT_TRUE(rig.tessam->connected());
    EXPECT_TRUE(link->sentOf(PacketKind::pairing).empty());
    EXPECT_EQ(link->settings.name, "ID no disponible · Estudio");
}

TEST_F(TessamSession, MediaTakeTheRoleRule) {
    using Lane = SessionRecorder::Lane;
    // Both roles run the same packets, each on a fresh rig, so that no receiver, recorder or link
    // is carried over from the first round.
    for (auto role : {Tessam::Role::host, Tessam::Role::guest}) {
        ControllerRig local;
        // The `tessam::` prefix is needed: inside the fixture the member helpers of the same name
        // hide the free functions, and they would connect the fixture's rig instead of the local
        // one.
        auto link = role == Tessam::Role::host ? tessam::connectAsHost(local) : tessam::connectAsGuest(local, peer);
        auto& t = *local.tessam;
        auto receiver = local.receivers.back();
        auto recorder = std::make_shared<FakeRecorder>();
        // Set once the session is connected. The tap sees what the controller lets through, so its
        // lanes show the role rule as well as the receiver does.
        t.recordingTap().set(recorder);
        link->onPacket(Packet(PacketKind::video, 1.0, Bytes(10, 1)));
        link->onPacket(Packet(PacketKind::program, 1.0, Bytes(8, 0)));
        link->onPacket(Packet(PacketKind::voice, 1.0, Bytes(8, 0)));
        local.pump();
        if (role == Tessam::Role::host) {
            // A host drops picture and program sound before the tap and the receiver.
            ASSERT_EQ(receiver->received.size(), 1u);
            EXPECT_EQ(receiver->received[0].kind, PacketKind::voice);
            EXPECT_EQ(recorder->lanes(),
                      (std::vector<std::pair<PacketKind, Lane>>{{PacketKind::voice, Lane::remoteVoice}}));
        } else {
            // A guest passes on all three kinds. Picture and program sound share the screen lane,
            // while voice has a lane of its own.
            EXPECT_EQ(receiver->received.size(), 3u);
            EXPECT_EQ(recorder->lanes(), (std::vector<std::pair<PacketKind, Lane>>{
                                             {PacketKind::video, Lane::screen},
                                             {PacketKind::program, Lane::screen},
                                             {PacketKind::voice, Lane::remoteVoice}}));
        }
        // Frames become the picture only on a guest.
        receiver->onImage(VideoFrame::allocate(4, 2));
        local.pump();
        EXPECT_EQ(t.hasImage(), role == Tessam::Role::guest);
        EXPECT_EQ(t.image().isNull(), role == Tessam::Role::host);
        t.disconnect(QStringLiteral("Sesión detenida."));
        local.pump();
        // The last picture must go with the session, or the window would go on showing a remote
        // screen after the end.
        EXPECT_FALSE(t.hasImage());
    }
}

TEST_F(TessamSession, ReceiverReportsStatsAndEndsTheSessionOnError) {
    connectAsGuest();
    auto& t = *rig.tessam;
    auto receiver = rig.receivers.back();
    ASSERT_TRUE(receiver->configured);
    EXPECT_EQ(std::get<0>(*receiver->configured), 80);
    // The three counts fill the status text in this order: video, program sound, voice.
    receiver->onStats(120, 500, 0);
    rig.pump();
    EXPECT_EQ(str(t.stats()), "Vídeo 120 · Audio edición 500 · Voz recibida 0");
    // A receiver error ends the session, and its text becomes the reason as it is, without any
    // prefix.
    receiver->onError("No se pudo decodificar una imagen recibida.");
    rig.pump();
    EXPECT_FALSE(t.connected());
    EXPECT_EQ(str(t.lastSessionEvent()), "No se pudo decodificar una imagen recibida.");
    EXPECT_GE(receiver->stops, 1);
}

TEST_F(TessamSession, FileLaneComingAndGoing) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    link->onFileStatus(true);
    rig.pump();
    EXPECT_TRUE(t.files()->ready());
    // The model's packets leave through the link's file lane.
    t.files()->send(Packet(PacketKind::fileCancel));
    // File packets are counted in a list apart from `sent`, which shows that they do not share the
    // lane used for control packets.
    EXPECT_EQ(link->sentFiles.size(), 1u);
    // Losing the file lane makes the model unready and explains why; as its text says, screen and
    // voice go on.
    link->onFileStatus(false);
    rig.pump();
    EXPECT_FALSE(t.files()->ready());
    EXPECT_EQ(str(t.files()->message()), "Canal de archivos no disponible. La pantalla y la voz siguen activas.");
}

TEST_F(TessamSession, AcceptedPayloadRules) {
    // One payload of an `accepted` packet, and whether the controller should store a pairing for
    // it.
    struct Case {
        const char* what;
        std::string payload;
        bool remembered;
    };
    // An ID is exactly twelve digits. The second and third rows are also twelve bytes long, so a
    // check of the length alone would let them pass; the third has its length written out for that
    // reason.
    const Case cases[] = {
        {"eleven digits", "12345678901", false},
        {"a letter", "12345678901a", false},
        {"not UTF-8", std::string("1234567890\xff\xfe", 12), false},
        {"twelve digits", "123456789012", true},
    };
    for (const auto& c : cases) {
        // A new controller per case, so that a pairing stored in one row cannot be mistaken for
        // the result of another.
        ControllerRig local;
        auto& t = local.start();
        t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, Bytes(32, 3)).text()));
        t.call();
        local.pump();
        // Sent without an approval: the ID is learned as soon as the host answers, before the
        // session is connected.
        local.link()->onPacket(textPacket(PacketKind::accepted, c.payload));
        local.pump();
        // Pairing and expected ID go together: a rejected payload leaves neither, a valid one sets
        // both.
        EXPECT_EQ(t.memoryPairings().count("123456789012") == 1, c.remembered) << c.what;
        EXPECT_EQ(t.expectedPeerID().has_value(), c.remembered) << c.what;
        if (c.remembered) {
            // The stored key is the one from the invitation, as the packet itself holds nothing
            // but the ID.
            EXPECT_EQ(t.memoryPairings().at("123456789012"), Bytes(32, 3));
        }
    }
    // A host holds no invitation key: `accepted` changes nothing there.
    auto link = connectAsHost();
    link->onPacket(textPacket(PacketKind::accepted, "123456789012"));
    rig.pump();
    EXPECT_TRUE(rig.tessam->memoryPairings().empty());
}

TEST_F(TessamSession, AcceptedFromAnotherHostThanCalledEndsTheSession) {
    // Paired earlier in this run, by link.
    auto link = connectAsGuest(Bytes(32, 9));
    auto& t = *rig.tessam;
    // The offer repeats key 9. The default offer would carry the peer's 0x5A, and the later secret
    // would no longer tell where it came from.
    link->onPacket(peer.pairingWithKey(Bytes(32, 9)));
    rig.pump();
    t.disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();
    // Pairings outlive the session that made them; the call by ID below depends on this one.
    ASSERT_EQ(t.memoryPairings().count(peer.id()), 1u);

    auto advertised = rig.discovery->advertise(peer.identity.serviceName(), "_nimbrel-vt._tcp", 4000);
    t.setTarget(QString::fromStdString(peer.id()));
    t.call();
    // The directory answers asynchronously, so the call becomes active some time after call()
    // returns.
    ASSERT_TRUE(rig.waitFor([&] { return t.active(); }));
    auto byID = rig.link();
    // For a call by ID the expected host is known before connecting, and the secret comes from the
    // stored pairing instead of an invitation.
    EXPECT_EQ(byID->settings.hostID, peer.id());
    EXPECT_EQ(byID->settings.secret, Bytes(32, 9));
    ASSERT_TRUE(byID->connectedEndpoint);
    EXPECT_EQ(std::get<ServiceEndpoint>(*byID->connectedEndpoint).name, peer.identity.serviceName());
    // Twelve valid digits, so the format rule is met and what ends the session is the mismatch
    // with the ID called.
    byID->onPacket(textPacket(PacketKind::accepted, "999999999999"));
    rig.pump();
    EXPECT_EQ(str(t.lastSessionEvent()), "El ID del emisor no coincide.");
}

TEST_F(TessamSession, PairingOfferRules) {
    // A separate rig, so the session that fails with our own ID leaves the fixture's controller
    // untouched.
    ControllerRig own;
    {
        auto& t = own.start();
        t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, Bytes(32, 3)).text()));
        t.call();
        own.pump();
        // Approved without an `accepted` packet: no host ID is expected yet, so the offer below is
        // refused for being our own and not for failing a comparison.
        own.link()->onApproved();
        own.pump();
        // Our own ID coming back.
        own.link()->onPacket(Packet(PacketKind::pairing, 0, PairingOffer{own.id(), Bytes(32, 3), {}}.encoded()));
        own.pump();
        EXPECT_EQ(str(t.lastSessionEvent()), "Emparejamiento recibido no válido.");
    }
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    // Well-formed JSON with a two-digit ID and no key. An offer that cannot be decoded ends the
    // session instead of being skipped.
    link->onPacket(textPacket(PacketKind::pairing, "{\"id\":\"12\"}"));
    rig.pump();
    EXPECT_EQ(str(t.lastSessionEvent()), "Emparejamiento recibido no válido.");

    // A guest that learned the host's ID from `accepted` holds it to it.
    link = connectAsGuest();
    Peer other;
    // A different seed gives a different ID. The rest of the offer is valid, which leaves the ID
    // as the reason for the ending.
    other.identity.seed = DeviceIdentity::machineSeed("ffffffff-0000-4111-8222-333344445555");
    link->onPacket(other.pairing());
    rig.pump();
    EXPECT_EQ(str(t.lastSessionEvent()), "El ID del emparejamiento no coincide.");
}

TEST_F(TessamSession, CapabilitiesFollowTheOffer) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    link->onPacket(peer.pairing());
    rig.pump();
    EXPECT_TRUE(t.peerCanSwitchScreen());
    // The link is told as well as the controller, and the count shows that it happens once.
    EXPECT_EQ(link->screenSwitchingEnabled, 1);
    EXPECT_TRUE(t.peerCanSetQuality());
    EXPECT_TRUE(t.peerCanVideoOptions());
    EXPECT_TRUE(t.peerCanTurbo());
    EXPECT_TRUE(t.peerCanH264());
    EXPECT_TRUE(t.peerCanCursor());
    EXPECT_TRUE(t.peerCanRecord());
    EXPECT_TRUE(t.peerHasRecordingClock());
    // The key of the offer is stored under the peer's ID, ready for a later call by ID.
    EXPECT_EQ(t.memoryPairings().at(peer.id()), peer.identity.pairingKey);
    // The first clock probe leaves as soon as the peer announces "recording-clock-v1"; the others
    // follow with time.
    EXPECT_EQ(link->sentOf(PacketKind::recordClockProbe).size(), 1u);

    // An offer without features clears every capability but screen switching.
    link->onPacket(peer.pairing(std::nullopt));
    rig.pump();
    // Screen switching stays on once it was announced, because the link has already been switched
    // over. The other capabilities follow the latest offer.
    EXPECT_TRUE(t.peerCanSwitchScreen());
    EXPECT_FALSE(t.peerCanSetQuality());
    EXPECT_FALSE(t.peerCanVideoOptions());
    EXPECT_FALSE(t.peerCanTurbo());
    EXPECT_FALSE(t.peerCanH264());
    EXPECT_FALSE(t.peerCanCursor());
    EXPECT_FALSE(t.peerCanRecord());
    EXPECT_FALSE(t.peerHasRecordingClock());
    EXPECT_TRUE(t.connected());

    // Matching is exact.
    link->onPacket(peer.pairing(std::vector<std::string>{"Screen-switch-v1", "quality-v1 ", "recording"}));
    rig.pump();
    EXPECT_FALSE(t.peerCanSetQuality());
    EXPECT_FALSE(t.peerCanRecord());
    // Still one call from the first offer: neither of the later offers enables switching on the
    // link again.
    EXPECT_EQ(link->screenSwitchingEnabled, 1);
}

TEST_F(TessamSession, CursorPacketsOnlyForAGuestWhosePeerSendsThem) {
    // Position, visibility, serial and owner flag, in the order of the JSON text further down. The
    // y of 1.0 lies on the edge of the range and has to be accepted.
    RemoteCursor cursor{0.5, 1.0, true, 7, false};
    auto cursorPacket = Packet(PacketKind::cursorState, 0, *cursor.encoded());
    auto hostLink = connectAsHost();
    // The host's peer does announce the cursor here, so it is the role that makes the controller
    // drop the packet.
    hostLink->onPacket(peer.pairing());
    hostLink->onPacket(cursorPacket);
    rig.pump();
    EXPECT_FALSE(rig.tessam->remoteCursor());
    rig.tessam->disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();

    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    link->onPacket(cursorPacket);  // before the peer announced "cursor-v1"
    rig.pump();
    EXPECT_FALSE(t.remoteCursor());
    // Offer and cursor are queued together and handled in order, so the capability is already set
    // when the cursor arrives.
    link->onPacket(peer.pairing());
    link->onPacket(cursorPacket);
    rig.pump();
    ASSERT_TRUE(t.remoteCursor());
    EXPECT_EQ(*t.remoteCursor(), cursor);
    // An x of 2 lies outside the screen. The new serial 8 would give it away if the packet were
    // taken.
    link->onPacket(textPacket(PacketKind::cursorState, "{\"x\":2,\"y\":0,\"visible\":true,\"serial\":8,\"localOwner\":false}"));
    rig.pump();
    EXPECT_EQ(t.remoteCursor()->serial, 7u);  // an invalid cursor is ignored
}

TEST_F(TessamSession, ControlEpochAndReleasingInput) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    // Losing focus while keys are held would leave them pressed on the other machine, hence the
    // release. Without an epoch there is no control and nothing may be sent.
    rig.events->handlers.focusLost();
    rig.pump();
    EXPECT_TRUE(link->sentOf(PacketKind::input).empty());  // no control held: nothing to release

    const auto epoch = Uuid::random().string();
    link->onPacket(textPacket(PacketKind::controlGranted, epoch));
    rig.pump();
    EXPECT_EQ(str(t.controlEpoch()), epoch);
    EXPECT_EQ(str(t.status()), "Control concedido. Haz clic en la pantalla remota para usar ratón y teclado.");
    // Not a UUID, so the grant is ignored. The epoch already held stays valid instead of being
    // replaced or cleared.
    link->onPacket(textPacket(PacketKind::controlGranted, "no-es-una-época"));
    rig.pump();
    EXPECT_EQ(str(t.controlEpoch()), epoch);

    rig.events->handlers.focusLost();
    rig.pump();
    auto inputs = link->sentOf(PacketKind::input);
    ASSERT_EQ(inputs.size(), 1u);
    auto input = RemoteInput::decode(inputs[0].payload.view());
    ASSERT_TRUE(input);
    // The release is stamped with the current epoch like any other input, and its position, code
    // and flags are zero.
    EXPECT_EQ(input->epoch, epoch);
    EXPECT_EQ(input->action, RemoteInput::Action::releaseAll);
    EXPECT_EQ(input->x, 0);
    EXPECT_EQ(input->code, 0);
    EXPECT_EQ(input->flags, 0u);

    // Input stamped with another epoch is dropped.
    RemoteInput stale = *input;
    stale.epoch = Uuid::random().string();
    t.sendInput(stale);
    EXPECT_EQ(link->sentOf(PacketKind::input).size(), 1u);

    link->onPacket(Packet(PacketKind::controlRevoked));
    rig.pump();
    EXPECT_TRUE(str(t.controlEpoch()).empty());
    EXPECT_EQ(str(t.status()), "Control desactivado. Puedes seguir viendo y escuchando.");
}

TEST_F(TessamSession, ControlRequestOnTheHostOnly) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    // Closed first, because a host's panel is open after approval; otherwise the check below could
    // not show that the request opens it.
    t.setSettings(false);
    link->onPacket(Packet(PacketKind::controlRequest));
    rig.pump();
    EXPECT_TRUE(t.controlRequested());
    EXPECT_TRUE(t.settings());
    EXPECT_EQ(str(t.status()), "El invitado solicita ratón y teclado. Puedes concederlo o denegarlo.");
    // A host is never granted control.
    link->onPacket(textPacket(PacketKind::controlGranted, Uuid::random().string()));
    rig.pump();
    EXPECT_TRUE(str(t.controlEpoch()).empty());
}

TEST_F(TessamSession, ClockMeasurementAndAnswers) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    link->onPacket(peer.pairing());
    rig.pump();
    ASSERT_EQ(link->sentOf(PacketKind::recordClockProbe).size(), 1u);
    // The first probe left with the offer. Four steps of 0.1 s bring four more, which makes five,
    // and the next step adds none.
    for (int i = 0; i < 4; ++i) rig.advance(0.1);
    auto probes = link->sentOf(PacketKind::recordClockProbe);
    ASSERT_EQ(probes.size(), 5u);
    EXPECT_EQ(t.outstandingClockProbes(), 5u);
    rig.advance(0.1);
    EXPECT_EQ(link->sentOf(PacketKind::recordClockProbe).size(), 5u);  // one run sends five

    // Peer 100 s ahead: 10 ms each way, answered at once.
    auto probe = RecordingClockMessage::decode(probes[2].payload.view());
    ASSERT_TRUE(probe);
    // With the local send time as 0, the peer receives and replies at 100.010 and the answer is
    // back at 0.020. The offset is the mean of 100.010 - 0 and 100.010 - 0.020, that is 100.0; the
    // round trip is 0.020.
    RecordingClockMessage reply{probe->id, probe->sent, probe->sent + 100.010, probe->sent + 100.010};
    // Puts the local clock at the moment the reply arrives. This is earlier than the time already
    // advanced to, but the calculation needs it to match the third probe's send time.
    rig.hostTime = probe->sent + 0.020;
    link->onPacket(Packet(PacketKind::recordClockReply, 0, reply.encoded()));
    rig.pump();
    ASSERT_TRUE(t.remoteRecordingOffset());
    EXPECT_NEAR(*t.remoteRecordingOffset(), 100.0, 1e-6);
    EXPECT_NEAR(t.clockRTT(), 0.020, 1e-6);
    EXPECT_EQ(t.outstandingClockProbes(), 4u);
    // The same reply again finds no probe.
    rig.hostTime += 1;
    link->onPacket(Packet(PacketKind::recordClockReply, 0, reply.encoded()));
    rig.pump();
    EXPECT_NEAR(t.clockRTT(), 0.020, 1e-6);

    rig.advance(4.0);
    // The four unanswered probes are dropped after a while, so the list does not grow when a peer
    // stays silent.
    EXPECT_EQ(t.outstandingClockProbes(), 0u);

    // The peer's probe is answered with arrival and reply times.
    RecordingClockMessage theirs{Uuid::random(), 55.5, {}, {}};
    rig.hostTime = 2000;
    link->onPacket(Packet(PacketKind::recordClockProbe, 0, theirs.encoded()));
    rig.pump();
    auto replies = link->sentOf(PacketKind::recordClockReply);
    ASSERT_EQ(replies.size(), 1u);
    auto answer = RecordingClockMessage::decode(replies[0].payload.view());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, theirs.id);
    EXPECT_EQ(answer->sent, 55.5);
    // Arrival and reply are both 2000 because the rig's clock stands still. The sender's 55.5
    // comes back unchanged, so the peer can match and measure.
    EXPECT_EQ(answer->received, 2000);
    EXPECT_EQ(answer->replied, 2000);

    t.disconnect(QStringLiteral("Sesión detenida."));
    // Checked without a pump: the clock state is cleared inside disconnect() itself. An infinite
    // round trip means nothing has been measured.
    EXPECT_FALSE(t.remoteRecordingOffset());
    EXPECT_TRUE(std::isinf(t.clockRTT()));
}

TEST_F(TessamSession, RecordingRequestsAndStops) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    const auto id = Uuid::random().string();
    // A valid request that differs from the accepted one below solely in its timing, before the
    // offer.
    link->onPacket(textPacket(PacketKind::recordingRequest, id));  // before "recording-v1": ignored
    rig.pump();
    EXPECT_TRUE(str(t.recordingRequestID()).empty());

    link->onPacket(peer.pairing());
    t.setSettings(false);
    link->onPacket(textPacket(PacketKind::recordingRequest, id));
    rig.pump();
    EXPECT_EQ(str(t.recordingRequestID()), id);
    EXPECT_TRUE(t.settings());
    EXPECT_EQ(str(t.recordingMessage()), "La otra persona pide grabar pantalla, audio de edición y voces.");

    // Busy with that request: a second one is declined with its own payload.
    const auto second = Uuid::random().string();
    link->onPacket(textPacket(PacketKind::recordingRequest, second));
    rig.pump();
    auto declines = link->sentOf(PacketKind::recordingDecline);
    ASSERT_EQ(declines.size(), 1u);
    // The decline names the second request, so the peer can tell which one was refused. The first
    // stays open, as the stop below shows.
    EXPECT_EQ(declines[0].payload.text(), second);

    link->onPacket(textPacket(PacketKind::recordingStop, id));
    rig.pump();
    EXPECT_TRUE(str(t.recordingRequestID()).empty());
    EXPECT_EQ(str(t.recordingMessage()), "Grabación detenida. La sesión continúa.");
    // Echoing the stop would send it back to the side that has just ended the recording.
    EXPECT_TRUE(link->sentOf(PacketKind::recordingStop).empty());  // a stop from the peer is not echoed
}

TEST_F(TessamSession, QuitHookReleasesInputStopsRecordingAndFiles) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    link->onPacket(peer.pairing());
    const auto epoch = Uuid::random().string();
    const auto recording = Uuid::random().string();
    link->onPacket(textPacket(PacketKind::controlGranted, epoch));
    link->onPacket(textPacket(PacketKind::recordingRequest, recording));
    link->onFileStatus(true);
    rig.pump();
    ASSERT_TRUE(t.files()->ready());
    // Clears the pairing offer and the clock probe sent on connecting, so the list below holds
    // just what the quit hook sends.
    link->sent.clear();

    auto hook = rig.delegate->beforeQuit;
    ASSERT_TRUE(hook);
    bool finished = false;
    // The hook receives a function to call when its work is done; the application can wait for
    // that before it quits.
    hook([&] { finished = true; });
    rig.pump();
    EXPECT_TRUE(finished);
    // The order matters: keys are released while the session still stands, then the open recording
    // request is stopped by its ID.
    ASSERT_EQ(link->sent.size(), 2u);
    EXPECT_EQ(link->sent[0].kind, PacketKind::input);  // held keys released first
    EXPECT_EQ(RemoteInput::decode(link->sent[0].payload.view())->action, RemoteInput::Action::releaseAll);
    EXPECT_EQ(link->sent[1].kind, PacketKind::recordingStop);
    EXPECT_EQ(link->sent[1].payload.text(), recording);
    EXPECT_EQ(rig.injector->revokes, 1);
    EXPECT_FALSE(t.files()->ready());
}

TEST_F(TessamSession, EachControllerKeepsItsOwnQuitHook) {
    rig.start();
    // A second controller with its own machine UUID and delegate. Starting it must not replace the
    // hook of the first.
    ControllerRig other{"22222222-2222-4222-8222-222222222222"};
    other.start();
    ASSERT_TRUE(rig.delegate->beforeQuit);
    ASSERT_TRUE(other.delegate->beforeQuit);
    // The first controller's hook still reaches the first controller.
    connectAsHost();
    bool finished = false;
    // The hook is called with no pump afterwards, so it does its work and reports completion
    // before returning.
    rig.delegate->beforeQuit([&] { finished = true; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(rig.injector->revokes, 1);
    EXPECT_EQ(other.injector->revokes, 0);
}

TEST_F(TessamSession, QuitHookOnAHostRevokesControl) {
    connectAsHost();
    bool finished = false;
    rig.delegate->beforeQuit([&] { finished = true; });
    EXPECT_TRUE(finished);
    // The injector is revoked although no control was granted in this test: quitting does not
    // depend on knowing that control is held.
    EXPECT_EQ(rig.injector->revokes, 1);
    EXPECT_FALSE(rig.tessam->controlOnHost());
}

TEST_F(TessamSession, DisconnectTwiceIsHarmless) {
    connectAsHost();
    auto& t = *rig.tessam;
    t.disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();
    // The state after the first ending, compared as a whole with the state after the second call.
    auto first = snapshot(t);
    t.disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();
    auto second = snapshot(t);
    EXPECT_EQ(first, second);
    EXPECT_EQ(rig.log->lines.size(), 1u);
    // The log gains no second line, but the injector is revoked again. Revoking on each call is
    // the cautious choice, as repeating it changes nothing else.
    EXPECT_EQ(rig.injector->revokes, 2);
}

TEST_F(TessamSession, AnEndedSessionGivesWhatItFreedBackOnceItsPartsHadTimeToStop) {
    connectAsHost();
    auto& t = *rig.tessam;
    // A long run with an open session: the release hangs on the ending, not on time passing.
    rig.advance(60);
    EXPECT_EQ(rig.memoryReleases, 0) << "not while the session runs";
    t.disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();
    EXPECT_EQ(rig.memoryReleases, 0) << "its parts are still stopping on their own threads";
    // Three seconds are enough for the release to happen. The exact delay is not fixed here, just
    // that it lies after the disconnect and within this step.
    rig.advance(3);
    EXPECT_EQ(rig.memoryReleases, 1);
    rig.advance(60);
    EXPECT_EQ(rig.memoryReleases, 1) << "once per ended session";
}

TEST_F(TessamSession, WithoutASessionNothingIsGivenBack) {
    rig.start();
    // Listening alone, however long, does not count as a session that has ended.
    rig.advance(60);
    EXPECT_EQ(rig.memoryReleases, 0);
}

TEST_F(TessamSession, RejectedCallLeavesItsReasonAsTheLastEvent) {
    auto& t = rig.start();
    auto link = rig.link();
    link->onListening(52000);
    link->onRequest("Ana");
    rig.pump();
    // Refusing a call is a disconnect with a reason of its own, so it runs the usual ending and
    // brings back reception.
    t.disconnect(QString::fromUtf8(Tessam::rejectedReason));
    rig.pump();
    EXPECT_EQ(link->closes, 1);
    EXPECT_EQ(str(t.lastSessionEvent()), "Llamada rechazada.");
    EXPECT_EQ(rig.log->lines, std::vector<std::string>{"Llamada rechazada."});
    EXPECT_EQ(str(t.status()), "Preparando conexión cifrada…");
    EXPECT_FALSE(t.requestPending());
    EXPECT_TRUE(str(t.peer()) == "Ana");  // the name stays until the next request
    // A refusal uses up the listening link, so the next caller needs a new one, available once its
    // port is reported.
    ASSERT_EQ(rig.links->links.size(), 2u);
    rig.link()->onListening(52000);
    rig.pump();
    EXPECT_TRUE(t.available());
    EXPECT_EQ(str(t.status()), "Listo para llamar por ID o enlace y recibir solicitudes.");
}

TEST_F(TessamSession, PeerEndingTheSessionReachesDisconnect) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    link->onStatus("El otro equipo ha terminado la sesión.");
    // The status alone would just change a text; the closing reason is what ends the session and
    // becomes the last event.
    link->onClosedReason("El otro equipo ha terminado la sesión.");
    rig.pump();
    EXPECT_FALSE(t.active());
    EXPECT_EQ(str(t.lastSessionEvent()), "El otro equipo ha terminado la sesión.");
    EXPECT_EQ(str(t.sessionLabel()), "Preparando disponibilidad");
    // The closed link's own later status is not shown.
    link->onStatus("tarde");
    rig.pump();
    EXPECT_EQ(str(t.status()), "Preparando conexión cifrada…");
}

TEST_F(TessamSession, OnlyAConnectedGuestRequestsControl) {
    auto& t = rig.start();
    // Kept to show that a request without a session leaves even the status text as it was.
    const auto idle = t.status();
    t.requestControl();  // no session
    EXPECT_EQ(t.status(), idle);

    auto link = connectAsHost();
    t.requestControl();
    EXPECT_TRUE(link->sentOf(PacketKind::controlRequest).empty());
    // The host session has to end first, so that the helper can open a guest session on the same
    // controller.
    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();

    auto guestLink = connectAsGuest();
    t.requestControl();
    ASSERT_EQ(guestLink->sentOf(PacketKind::controlRequest).size(), 1u);
    EXPECT_TRUE(guestLink->sentOf(PacketKind::controlRequest)[0].payload.view().empty());
    EXPECT_EQ(str(t.status()), "Control solicitado. Esperando permiso del emisor.");
}

TEST_F(TessamSession, RevokingControlDeclinesARequestAndTellsTheGuest) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    link->onPacket(Packet(PacketKind::controlRequest));
    rig.pump();
    ASSERT_TRUE(t.controlRequested());
    // Connecting may already have revoked once, so the test counts from here rather than from
    // zero.
    const int revokes = rig.injector->revokes;
    t.revokeControl();
    EXPECT_EQ(rig.injector->revokes, revokes + 1);
    EXPECT_FALSE(t.controlOnHost());
    EXPECT_FALSE(t.controlRequested());
    EXPECT_FALSE(t.controlOnHost());
    // The guest is told even though control was never granted, which also answers the request it
    // had open.
    ASSERT_EQ(link->sentOf(PacketKind::controlRevoked).size(), 1u);
    EXPECT_EQ(str(t.status()), "Control revocado. La visualización sigue activa.");
}

TEST_F(TessamSession, SwitchingTheRemoteApplicationSendsCommandTabUnderTheEpochHeld) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    t.switchRemoteApplication();
    EXPECT_TRUE(link->sentOf(PacketKind::input).empty());  // no control held

    const auto epoch = Uuid::random().string();
    link->onPacket(textPacket(PacketKind::controlGranted, epoch));
    rig.pump();
    t.switchRemoteApplication();
    using Action = RemoteInput::Action;
    // The modifier goes on, the key goes down and up with the flag set, and the last entry clears
    // the flag. Without that entry the modifier would stay held on the remote machine.
    const RemoteInput expected[] = {
        {epoch, Action::flags, 0, 0, 55, 0x100000, 0},
        {epoch, Action::keyDown, 0, 0, 48, 0x100000, 0},
        {epoch, Action::keyUp, 0, 0, 48, 0x100000, 0},
        {epoch, Action::flags, 0, 0, 55, 0, 0},
    };
    auto inputs = link->sentOf(PacketKind::input);
    ASSERT_EQ(inputs.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        auto input = RemoteInput::decode(inputs[i].payload.view());
        ASSERT_TRUE(input);
        // Order and content are both compared. The index is printed on failure to show which of
        // the four events differs.
        EXPECT_EQ(*input, expected[i]) << i;
        EXPECT_EQ(inputs[i].pts, 0);
    }
}

TEST_F(TessamSession, TheHostAsksOnceForTheGuestsScreen) {
    auto link = connectAsHost();
    auto& t = *rig.tessam;
    t.requestOtherScreen();  // the peer has not said it can switch
    EXPECT_TRUE(link->sentOf(PacketKind::screenRequest).empty());
    EXPECT_FALSE(t.askedForScreen());

    link->onPacket(peer.pairing());
    rig.pump();
    t.requestOtherScreen();
    // The second call finds the question already asked and sends nothing, so pressing the button
    // repeatedly does not flood the peer.
    t.requestOtherScreen();
    EXPECT_TRUE(t.askedForScreen());
    EXPECT_EQ(link->sentOf(PacketKind::screenRequest).size(), 1u);
    EXPECT_EQ(str(t.status()), "Le has pedido que muestre su pantalla. Debe decidirlo en su equipo.");
}

TEST_F(TessamSession, AGuestDoesNotAskForTheOtherScreen) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    // The peer can switch screens here, so the missing request is due to the guest role and not to
    // a missing capability.
    link->onPacket(peer.pairing());
    rig.pump();
    t.requestOtherScreen();
    EXPECT_FALSE(t.askedForScreen());
    EXPECT_TRUE(link->sentOf(PacketKind::screenRequest).empty());
}

TEST_F(TessamSession, TheWindowsScriptsReadTheRoleAndSendInputThroughTheController) {
    auto link = connectAsGuest();
    auto& t = *rig.tessam;
    const auto epoch = Uuid::random().string();
    link->onPacket(textPacket(PacketKind::controlGranted, epoch));
    rig.pump();

    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("Tessam"), engine.newQObject(&t));
    // The rig owns the controller. An object without a parent that is wrapped by newQObject would
    // otherwise belong to the engine, whose garbage collector could delete it.
    QQmlEngine::setObjectOwnership(&t, QQmlEngine::CppOwnership);
    // The views tell the roles apart by these numbers.
    EXPECT_EQ(engine.evaluate(QStringLiteral("Tessam.role")).toInt(), 1);
    // Looks up the current preset by its label, as a view would. This needs the presets to reach
    // scripts as an array of objects with `label` and `detail`.
    EXPECT_EQ(engine.evaluate(QStringLiteral("Tessam.qualityPresets.find(p => p.label === Tessam.captureQuality).detail"))
                  .toString(),
              QStringLiteral("Textos y detalles · hasta 25 fps · 1920 px"));

    // The canvas hands its inputs to the controller as they are.
    RemoteInput input{epoch, RemoteInput::Action::down, 0.25, 0.75, 1, 0, 0};
    // Wrapped in a QVariant so that the script holds the C++ value and hands it back to sendInput
    // without taking it apart.
    engine.globalObject().setProperty(QStringLiteral("input"), engine.toScriptValue(QVariant::fromValue(input)));
    const auto result = engine.evaluate(QStringLiteral("Tessam.sendInput(input)"));
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    auto inputs = link->sentOf(PacketKind::input);
    ASSERT_EQ(inputs.size(), 1u);
    // Compares an optional with a value: a packet that fails to decode gives an empty optional,
    // which is unequal, so no separate check is needed.
    EXPECT_EQ(RemoteInput::decode(inputs[0].payload.view()), input);

    t.disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    // After the session the role reads 0 again, through the same script object, so views see the
    // change without being given a new one.
    EXPECT_EQ(engine.evaluate(QStringLiteral("Tessam.role")).toInt(), 0);
}

}  // namespace
}  // namespace tessam
