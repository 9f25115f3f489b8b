// Reception, placing and accepting calls, and the identity operations,
// against scripted links and an in-memory keyring.
#include <gtest/gtest.h>

#include "identity/identity_vault.h"
#include "identity/local_directory.h"
#include "support/controller_rig.h"
#include "wire/invitation.h"
#include "wire/pairing_offer.h"

namespace tessam {
namespace {

const char* peerUuid = "a1b2c3d4-0000-4111-8222-333344445555";

// The seed is fixed, so identities made here share one ID whatever their key. The pairing tests
// need that to have one ID claimed with two different keys.
DeviceIdentity peerIdentity(Bytes key = Bytes(32, 0x5A)) {
    return DeviceIdentity{DeviceIdentity::machineSeed(peerUuid), std::move(key)};
}

// The packet a peer sends to offer its ID and key for later calls, with the full list of
// capabilities.
Packet pairingOf(const DeviceIdentity& identity) {
    return Packet(PacketKind::pairing, 0, PairingOffer{identity.id(), identity.pairingKey, Tessam::capabilities()}.encoded());
}

// ---- Reception ------------------------------------------------------------

TEST(TessamAvailability, StartsOnceAndOnlyWhenFree) {
    ControllerRig rig;
    auto& t = rig.start();
    ASSERT_EQ(rig.links->links.size(), 1u);
    t.startAvailability();
    // Asking for a particular port does not replace the listener that exists either.
    t.startAvailability(std::uint16_t(6000));
    EXPECT_EQ(rig.links->links.size(), 1u);  // a listening link exists already

    // Busy with a search: nothing starts, and `available` keeps its value.
    rig.link()->onListening(52000);
    rig.pump();
    t.setTarget(QStringLiteral("123456789012"));
    t.call();
    rig.pump();
    ASSERT_TRUE(t.busy());
    t.startAvailability();
    EXPECT_EQ(rig.links->links.size(), 1u);
    EXPECT_TRUE(t.available());
}

TEST(TessamAvailability, NoPrivateAddressNoLink) {
    ControllerRig rig;
    // The flags are up, loopback, default route, container and physical. eth0 is up, physical and
    // has the default route, so its public address is the one thing that rules it out.
    rig.addresses = {{"lo", "127.0.0.1", true, true, false, false, false},
                     {"eth0", "203.0.113.5", true, false, true, false, true}};
    auto& t = rig.start();
    EXPECT_TRUE(rig.links->links.empty());
    EXPECT_EQ(str(t.availabilityStatus()), "Sin red local para recibir llamadas.");
    EXPECT_TRUE(t.localIPv4().empty());
}

TEST(TessamAvailability, LateListeningReportAfterStopChangesNothing) {
    ControllerRig rig;
    auto& t = rig.start();
    auto first = rig.link();
    first->onListening(52000);
    rig.pump();
    const auto invitation = t.shareText();
    // A call stops reception; the old listener's late report arrives afterwards.
    t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, Bytes(32, 1)).text()));
    t.call();
    // Sent through the kept pointer, because rig.link() now gives the outgoing link. Port 52001
    // differs from the first report, so if this one were handled, both the port and the invitation
    // would change.
    first->onListening(52001);
    rig.pump();
    EXPECT_FALSE(t.available());
    EXPECT_EQ(t.shareText(), invitation);
    EXPECT_EQ(t.listeningPort(), 52000);
}

TEST(TessamAvailability, RestartAsksForTheSamePort) {
    ControllerRig rig;
    auto& t = rig.start();
    rig.link()->onListening(52000);
    rig.pump();
    // Disconnecting brings reception back without a request from the user, hence the second link.
    t.disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();
    ASSERT_EQ(rig.links->links.size(), 2u);
    EXPECT_EQ(rig.link()->listenedPort, std::optional<std::uint16_t>(52000));
    rig.link()->onListening(52000);
    rig.pump();
    // An invitation is made of address, port and key, so getting the same port back keeps the link
    // already handed to others valid.
    EXPECT_EQ(str(t.shareText()), Invitation("10.0.0.5", 52000, t.identity()->pairingKey).text());
}

TEST(TessamAvailability, AnotherStatusWrittenMeanwhileStays) {
    ControllerRig rig;
    auto& t = rig.start();
    // The malformed link is refused before reception is touched, so the first listener is still
    // there to report. Its report makes the app available but must not wipe out the error the user
    // has yet to read.
    t.setTarget(QStringLiteral("ulk1://10.0.0.9:4000#corto"));
    t.call();
    rig.link()->onListening(52000);
    rig.pump();
    EXPECT_EQ(str(t.status()), "El enlace está incompleto o no es válido. Pega la invitación privada completa.");
    EXPECT_TRUE(t.available());
}

TEST(TessamAvailability, ListenerFailureIsReportedThenReceptionRestarts) {
    ControllerRig rig;
    auto& t = rig.start();
    rig.link()->onListening(52000);
    rig.pump();
    // The reason string is all that the report carries, so the wording decides the port of the
    // next attempt: this one gives up the old port, while the other reason further down keeps it.
    const std::string reason = "No se puede escuchar: Address already in use";
    rig.link()->onClosedReason(reason);
    rig.pump();
    EXPECT_FALSE(t.available());
    EXPECT_TRUE(str(t.shareText()).empty());
    EXPECT_EQ(str(t.availabilityStatus()), reason + " Pulsa Reintentar recepción.");
    EXPECT_EQ(str(t.status()), reason);
    EXPECT_EQ(str(t.sessionLabel()), "Recepción no disponible");
    EXPECT_FALSE(t.incomingLink());
    EXPECT_FALSE(t.link());
    // Pumping alone restarts nothing; the new attempt waits for the rig's clock to move.
    EXPECT_EQ(rig.links->links.size(), 1u);

    // By itself, on any free port now that the old one is taken.
    rig.advance(0.5);
    ASSERT_EQ(rig.links->links.size(), 2u);
    // Port 0 leaves the choice to the system, which then reports the real one, here 41000.
    EXPECT_EQ(rig.link()->listenedPort, std::optional<std::uint16_t>(0));
    rig.link()->onListening(41000);
    rig.pump();
    EXPECT_TRUE(t.available());
    EXPECT_EQ(str(t.availabilityStatus()), "Disponible para recibir llamadas");

    // A failure for another reason keeps the port.
    rig.link()->onClosedReason("La conexión se ha cerrado.");
    rig.pump();
    rig.advance(0.5);
    ASSERT_EQ(rig.links->links.size(), 3u);
    EXPECT_EQ(rig.link()->listenedPort, std::optional<std::uint16_t>(41000));
}

TEST(TessamAvailability, ListenerThatKeepsFailingIsLeftToTheUser) {
    ControllerRig rig;
    auto& t = rig.start();
    // Four failures, but just the first three are answered with a restart: 1 + 3 = 4 links,
    // however far the clock moves after the last.
    for (int i = 0; i < 4; ++i) {
        rig.link()->onClosedReason("No se puede iniciar la sesión: permiso denegado");
        rig.pump();
        rig.advance(5);
    }
    EXPECT_EQ(rig.links->links.size(), 4u);  // the first and three restarts
    EXPECT_EQ(str(t.sessionLabel()), "Recepción no disponible");
    // The limit holds back automatic restarts alone; a request by the user still opens a link.
    t.startAvailability();  // "Reintentar recepción"
    EXPECT_EQ(rig.links->links.size(), 5u);
}

TEST(TessamAvailability, IdentityChangeWithoutNetworkKeepsItsOwnText) {
    ControllerRig rig;
    auto& t = rig.start();
    rig.link()->onListening(52000);
    rig.pump();
    // With no address left, the new identity closes the old listener and cannot open another.
    rig.addresses.clear();
    t.useTemporaryIdentity();
    rig.pump();  // the closing report of the old listener
    EXPECT_EQ(str(t.availabilityStatus()), "Sin red local para recibir llamadas.");
    // The old listener was closed on purpose, so its closing report must not be shown as a failure
    // of reception.
    EXPECT_NE(str(t.sessionLabel()), "Recepción no disponible");
    EXPECT_EQ(str(t.status()),
              "Enlace temporal cifrado listo. El ID es fijo; el emparejamiento dura mientras la app está abierta.");
}

// ---- Placing calls --------------------------------------------------------

TEST(TessamCalls, CallBoxRouting) {
    const auto key = Bytes(32, 0x11);
    const std::string link = Invitation("10.0.0.9", 4000, key).text();
    std::string upper = link;
    // Changes the four letters of the scheme and leaves the rest a valid link, so the capitals are
    // the one reason for refusal.
    upper.replace(0, 4, "ULK1");
    // linkCall opens a guest link straight away, idSearch looks for the ID on the local network,
    // and refused starts neither and leaves a text for the user.
    enum class Outcome { linkCall, idSearch, refused };
    struct Case {
        const char* what;
        std::string target;
        Outcome outcome;
        // Left empty for linkCall rows, where it is not compared.
        std::string status;
        // Switches internet mode on before the call. An ID is then refused with a text of its own,
        // while a LAN link still connects directly.
        bool internet = false;
    };
    const std::string idText = "Introduce un ID de 12 números o un enlace privado ulk1:// completo.";
    // For digits in the wrong number, as with eleven of them. Input holding other characters, such
    // as hyphens or full-width digits, gets idText instead.
    const std::string twelve = "Introduce los 12 números del ID del otro equipo, no el ID de este ordenador.";
    const Case cases[] = {
        {"a link with spaces around it", "  " + link + "\n", Outcome::linkCall, ""},
        // The prefix test ignores case, the parser does not.
        {"ULK1 in capitals takes the link path and is refused there", upper, Outcome::refused,
         "El enlace está incompleto o no es válido. Pega la invitación privada completa."},
        {"ULK2 in capitals is no internet link", "ULK2://abc", Outcome::refused, idText},
        {"an incomplete link", "ulk1://10.0.0.9:4000", Outcome::refused,
         "El enlace está incompleto o no es válido. Pega la invitación privada completa."},
        {"a public address", Invitation("8.8.8.8", 4000, key).text(), Outcome::refused,
         "El enlace está incompleto o no es válido. Pega la invitación privada completa."},
        {"grouped digits", "  123 456 789 012 ", Outcome::idSearch, "Buscando ID 123456789012 en la red local…"},
        {"digits with a line break", "123456\n789012", Outcome::idSearch, "Buscando ID 123456789012 en la red local…"},
        {"hyphens", "123-456-789-012", Outcome::refused, idText},
        {"full-width digits", "１２３４５６７８９０１２", Outcome::refused, idText},
        {"eleven digits", "12345678901", Outcome::refused, twelve},
        {"internet mode with an ID", "123456789012", Outcome::refused,
         "Para la primera llamada por Internet, pega el enlace privado del otro equipo. Su ID servirá después "
         "mientras esta app siga abierta.",
         true},
        {"internet mode with a LAN link", link, Outcome::linkCall, "", true},
    };
    // Each row has a fresh rig with its listener up, so the link count starts at 1: a count of 2
    // means an outgoing call was opened, and 1 means none was.
    for (const auto& c : cases) {
        ControllerRig rig;
        auto& t = rig.start();
        rig.link()->onListening(52000);
        rig.pump();
        t.setInternetMode(c.internet);
        t.setTarget(QString::fromStdString(c.target));
        t.call();
        rig.pump();
        switch (c.outcome) {
            case Outcome::linkCall:
                ASSERT_EQ(rig.links->links.size(), 2u) << c.what;
                EXPECT_EQ(rig.link()->settings.role, LinkRole::guest) << c.what;
                EXPECT_EQ(rig.link()->connectedHost, "10.0.0.9") << c.what;
                EXPECT_EQ(rig.link()->connectedPort, 4000) << c.what;
                EXPECT_EQ(rig.link()->settings.secret, key) << c.what;
                EXPECT_TRUE(t.active()) << c.what;
                EXPECT_EQ(t.role(), Tessam::Role::guest) << c.what;
                break;
            case Outcome::idSearch:
                EXPECT_TRUE(t.busy()) << c.what;
                EXPECT_EQ(str(t.status()), c.status) << c.what;
                EXPECT_EQ(str(t.sessionLabel()), "Buscando equipo") << c.what;
                break;
            case Outcome::refused:
                EXPECT_EQ(rig.links->links.size(), 1u) << c.what;
                EXPECT_FALSE(t.busy()) << c.what;
                EXPECT_FALSE(t.active()) << c.what;
                EXPECT_EQ(str(t.status()), c.status) << c.what;
                break;
        }
    }
}

TEST(TessamCalls, OwnIDAndOwnLinkAreRefused) {
    ControllerRig rig;
    auto& t = rig.start();
    rig.link()->onListening(52000);
    rig.pump();
    // The form is right, twelve digits, so the refusal can come just from comparing with this
    // computer's own ID.
    t.setTarget(QString::fromStdString(rig.id()));
    t.call();
    const std::string twelve = "Introduce los 12 números del ID del otro equipo, no el ID de este ordenador.";
    EXPECT_EQ(str(t.status()), twelve);
    // A refusal is written to both the status and the notice, and the two must agree.
    EXPECT_EQ(str(t.connectionNotice()), twelve);
    EXPECT_FALSE(t.busy());

    t.setTarget(t.shareText());
    t.call();
    EXPECT_EQ(str(t.status()), "Ese es el enlace de este equipo. Introduce el del otro equipo.");
    // Still the listener alone: neither refusal opened a link.
    EXPECT_EQ(rig.links->links.size(), 1u);

    // The same address on another port is somebody else's.
    t.setTarget(QString::fromStdString(Invitation("10.0.0.5", 52001, t.identity()->pairingKey).text()));
    t.call();
    EXPECT_EQ(rig.links->links.size(), 2u);
    EXPECT_EQ(rig.link()->connectedPort, 52001);
    // A second press while the call is being set up does nothing.
    t.call();
    EXPECT_EQ(rig.links->links.size(), 2u);
}

TEST(TessamCalls, LinkCallNamesTheGuest) {
    ControllerRig rig;
    rig.computer.reset();
    auto& t = rig.start();
    t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, Bytes(32, 1)).text()));
    t.call();
    // A call by link adds "invitado" to the name and leaves the host ID empty, since an invitation
    // carries an address, a port and a key but no ID. The call by ID in the next test does the
    // opposite on both points.
    EXPECT_EQ(rig.link()->settings.name, str(t.deviceID()) + " · Mac invitado");
    EXPECT_EQ(rig.link()->settings.hostID, "");
    EXPECT_FALSE(rig.link()->settings.serviceName);
    EXPECT_EQ(str(t.sessionLabel()), "Conectando al anfitrión");
    EXPECT_EQ(str(t.status()), "Preparando conexión cifrada…");
    // The key is held as pending because no peer ID is known yet to store it under; the host's
    // answer brings that ID.
    EXPECT_EQ(t.pendingPairingKey(), Bytes(32, 1));
    EXPECT_FALSE(t.expectedPeerID());
}

TEST(TessamCalls, CallByIDWithARememberedKey) {
    ControllerRig rig;
    auto& t = rig.start();
    auto peer = peerIdentity();
    // Paired by link first.
    t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, peer.pairingKey).text()));
    t.call();
    // The accepted packet carries the host's ID, under which the guest now remembers the key from
    // the link. The call by ID below depends on it.
    rig.link()->onPacket(textPacket(PacketKind::accepted, peer.id()));
    rig.link()->onApproved();
    rig.pump();
    t.disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();

    rig.computer.reset();
    // Must stay in a variable: dropping the registration withdraws the name, and the search would
    // find nothing.
    auto advertised = rig.discovery->advertise(peer.serviceName(), "_nimbrel-vt._tcp", 4000);
    t.setTarget(QString::fromStdString(peer.id()));
    t.call();
    // The search answers through the discovery's queue, not on this thread, so a single pump might
    // come too early.
    ASSERT_TRUE(rig.waitFor([&] { return t.active(); }));
    auto link = rig.link();
    EXPECT_EQ(link->settings.role, LinkRole::guest);
    // The secret has to come from the earlier pairing, as the advertisement gives a name, a type
    // and a port but no key.
    EXPECT_EQ(link->settings.secret, peer.pairingKey);
    EXPECT_EQ(link->settings.hostID, peer.id());
    EXPECT_EQ(link->settings.name, str(t.deviceID()) + " · Mac");
    EXPECT_EQ(t.expectedPeerID(), peer.id());
    EXPECT_FALSE(t.busy());
    // A call by ID connects to the discovered service rather than to a host and port, so
    // connectedHost is not what to check here.
    ASSERT_TRUE(link->connectedEndpoint);
    EXPECT_EQ(std::get<ServiceEndpoint>(*link->connectedEndpoint).name, peer.serviceName());
}

TEST(TessamCalls, CallByIDOfAnUnpairedComputer) {
    ControllerRig rig;
    auto& t = rig.start();
    rig.link()->onListening(52000);
    rig.pump();
    auto peer = peerIdentity();
    auto advertised = rig.discovery->advertise(peer.serviceName(), "_nimbrel-vt._tcp", 4000);
    t.setTarget(QString::fromStdString(peer.id()));
    t.call();
    // Here busy() drops because the search ended without a call: the name was found, but there is
    // no key for that ID to secure a link with.
    ASSERT_TRUE(rig.waitFor([&] { return !t.busy(); }));
    const std::string text = "Se ha detectado el ID " + peer.id() +
                             ", pero aún no está emparejado con este equipo. Pídele su enlace privado y pégalo en el "
                             "mismo campo de llamada. Tras aceptar el primer emparejamiento podrás llamarle por ID.";
    EXPECT_EQ(str(t.status()), text);
    EXPECT_EQ(str(t.connectionNotice()), text);
    EXPECT_EQ(str(t.sessionLabel()), "Sin sesión");
    EXPECT_FALSE(t.active());
    EXPECT_EQ(rig.links->links.size(), 1u);  // still the listening link: reception never stopped
}

TEST(TessamCalls, CallByIDThatFindsNothing) {
    ControllerRig rig;
    // Nothing is advertised, so the search can end just by running out of time. This must be set
    // before the call and stay below what waitFor allows.
    rig.directoryTimeout = 0.2;
    auto& t = rig.start();
    t.setTarget(QStringLiteral("123456789012"));
    t.call();
    ASSERT_TRUE(rig.waitFor([&] { return !t.busy(); }));
    EXPECT_EQ(str(t.status()), LocalDirectory::notFoundText);
    EXPECT_EQ(str(t.connectionNotice()), LocalDirectory::notFoundText);
    EXPECT_EQ(str(t.sessionLabel()), "Sin sesión");
}

TEST(TessamCalls, CallByIDWhenTheKeyringCannotBeRead) {
    ControllerRig rig;
    auto& t = rig.start();
    // Moves to the stored identity first, so that the lookup of the peer's key involves the
    // keyring and can fail there.
    t.authorizeKeychain();
    ASSERT_TRUE(rig.waitFor([&] { return t.persistentIdentity(); }));
    rig.store->setAvailable(false);
    t.setTarget(QStringLiteral("123456789012"));
    t.call();
    ASSERT_TRUE(rig.waitFor([&] { return !t.busy(); }));
    const std::string text =
        "No se puede leer el emparejamiento del depósito de claves. En Preparación de este equipo pulsa Usar "
        "depósito de claves y vuelve a intentarlo.";
    EXPECT_EQ(str(t.status()), text);
    EXPECT_EQ(str(t.connectionNotice()), text);
    // A keyring that stops answering while its identity is in use clears this. When it fails at
    // the first authorisation, as in KeychainUnavailable, the temporary identity stays ready.
    EXPECT_FALSE(t.identityReady());
    EXPECT_EQ(str(t.sessionLabel()), "Sin sesión");
}

// ---- Accepting ------------------------------------------------------------

struct Ringing {
    // A rig in which a guest named Ana is waiting for an answer. The request arrives on the
    // listening link itself, so `link` is also the one that accept() must approve.
    ControllerRig rig;
    std::shared_ptr<FakeLanLink> link;
    Ringing() {
        rig.start();
        link = rig.link();
        // The order counts: the listener has to be up before a request can reach it. One pump then
        // handles both reports.
        link->onListening(52000);
        link->onRequest("Ana");
        rig.pump();
    }
};

TEST(TessamAccept, WithoutCapturePermissionTheRequestStays) {
    Ringing ringing;
    auto& t = *ringing.rig.tessam;
    ringing.rig.displays->allowed = false;
    t.accept();
    EXPECT_EQ(str(t.status()),
              "Para aceptar y mostrar esta pantalla, autoriza Pantalla y audio del sistema en Preparación de este equipo.");
    // The request is kept so that the user can grant the permission and press accept again; zero
    // approvals shows that the guest has been told nothing.
    EXPECT_TRUE(t.requestPending());
    EXPECT_FALSE(t.accepting());
    EXPECT_EQ(ringing.link->approvals, 0);
}

TEST(TessamAccept, ChoosesTheSelectedThenTheMainThenTheFirstDisplay) {
    struct Case {
        const char* what;
        // 0 stands for no selection.
        std::uint32_t selected;
        std::uint32_t main;
        std::uint32_t chosen;
    };
    const Case cases[] = {
        {"the selected one", 9, 7, 9},
        {"the main one when none is selected", 0, 7, 7},
        {"the main one when the selected was unplugged", 4, 7, 7},
        {"the first when the main is not listed", 4, 5, 9},
    };
    for (const auto& c : cases) {
        Ringing ringing;
        auto& t = *ringing.rig.tessam;
        // Display 9 is listed before 7, so choosing 7 shows that the main display outranks list
        // order. In the last case neither 4 nor 5 is listed, which leaves the first entry, 9.
        ringing.rig.displays->list = std::vector<ShareableDisplay>{{9, 1280, 800}, {7, 1920, 1080}};
        ringing.rig.displays->mainID = c.main;
        t.setSelected(c.selected);
        t.accept();
        EXPECT_EQ(t.selected(), c.chosen) << c.what;
        ASSERT_TRUE(t.capturedDisplay()) << c.what;
        EXPECT_EQ(t.capturedDisplay()->id, c.chosen) << c.what;
        // The injector must aim at the display being captured, or the guest's input would land on
        // a different screen from the one shown.
        EXPECT_EQ(ringing.rig.injector->displayID, c.chosen) << c.what;
        EXPECT_EQ(t.displays().size(), 2u) << c.what;
        EXPECT_FALSE(t.requestPending()) << c.what;
        EXPECT_FALSE(t.accepting()) << c.what;
        EXPECT_EQ(ringing.link->approvals, 1) << c.what;
    }
}

TEST(TessamAccept, FailuresWhileListingDisplays) {
    {
        Ringing ringing;
        auto& t = *ringing.rig.tessam;
        // No list at all means that listing failed, and the error text is passed on. The empty
        // list in the second block is a successful answer with nothing in it, which has its own
        // text.
        ringing.rig.displays->list.reset();
        ringing.rig.displays->error = "sin servidor X";
        t.accept();
        EXPECT_EQ(str(t.status()), "No se pudo preparar la pantalla: sin servidor X");
        EXPECT_FALSE(t.accepting());
        EXPECT_TRUE(t.requestPending());
    }
    {
        Ringing ringing;
        auto& t = *ringing.rig.tessam;
        ringing.rig.displays->list = std::vector<ShareableDisplay>{};
        t.accept();
        EXPECT_EQ(str(t.status()), "No se encuentra una pantalla para compartir.");
        EXPECT_EQ(ringing.link->approvals, 0);
    }
}

TEST(TessamAccept, OneAcceptAtATimeAndNoneAfterTheCallEnded) {
    Ringing ringing;
    auto& rig = ringing.rig;
    auto& t = *rig.tessam;
    // Holding the answer keeps the first accept() unfinished, which opens the gap that both halves
    // of this test need.
    rig.displays->holdAnswers = true;
    t.accept();
    t.accept();  // pressed again while the displays are being listed
    EXPECT_TRUE(t.accepting());
    EXPECT_EQ(rig.displays->listings, 1);
    rig.displays->answerHeld();
    EXPECT_EQ(ringing.link->approvals, 1);

    Ringing second;
    auto& t2 = *second.rig.tessam;
    second.rig.displays->holdAnswers = true;
    t2.accept();
    // The call ends while the displays are still being listed, so the answer released next belongs
    // to a request that is gone and must approve nothing.
    t2.disconnect(QString::fromUtf8(Tessam::rejectedReason));
    second.rig.displays->answerHeld();
    EXPECT_FALSE(t2.accepting());
    EXPECT_EQ(second.link->approvals, 0);
    // The text of the reception that started again, not one left by the late answer.
    EXPECT_EQ(str(t2.status()), "Preparando conexión cifrada…");
}

// ---- Identity -------------------------------------------------------------

TEST(TessamIdentity, KeychainIdentityReplacesTheTemporaryOne) {
    ControllerRig rig;
    auto& t = rig.start();
    const auto temporaryKey = t.identity()->pairingKey;
    t.authorizeKeychain();
    // The keyring is asked in the background, so the call returns with the flag still set and the
    // identity not yet replaced.
    EXPECT_TRUE(t.unlockingKeychain());
    t.authorizeKeychain();  // pressed again while the keyring is asked: nothing more
    ASSERT_TRUE(rig.waitFor([&] { return !t.unlockingKeychain(); }));
    EXPECT_TRUE(t.persistentIdentity());
    EXPECT_TRUE(t.identityReady());
    EXPECT_NE(t.identity()->pairingKey, temporaryKey);
    EXPECT_EQ(str(t.status()), "Depósito de claves listo. Tu enlace puede haber cambiado: copia el enlace actual.");
    // The listener has to use the new key too; with the old one it would not match the invitation
    // now offered.
    EXPECT_EQ(rig.link()->settings.secret, t.identity()->pairingKey);
    // The stored identity is the one in use.
    auto stored = IdentityVault(rig.store, [&] { return rig.seed; }).load(false);
    EXPECT_EQ(stored, *t.identity());
}

TEST(TessamIdentity, KeychainOutcomesThatComeTooLate) {
    {
        // The user went back to a temporary link meanwhile.
        ControllerRig rig;
        auto& t = rig.start();
        rig.store->setLocked(true);
        t.authorizeKeychain();
        // Clears the flag at once although the keyring has yet to answer, so that answer has to be
        // recognised as out of date when it comes.
        t.useTemporaryIdentity();
        EXPECT_FALSE(t.unlockingKeychain());
        const auto key = t.identity()->pairingKey;
        // The keyring answered (it stores the new identity), and its answer reached the main queue.
        ASSERT_TRUE(rig.waitFor([&] { return rig.store->item("device-v1").has_value(); }));
        // The predicate never holds, so this just keeps pumping for 0.2 and gives a late answer
        // time to be handled; the result is ignored on purpose.
        rig.waitFor([] { return false; }, 0.2);
        EXPECT_FALSE(t.persistentIdentity());
        // The store now holds a new identity, yet the one in use must not change under an
        // invitation the user may have shared already.
        EXPECT_EQ(t.identity()->pairingKey, key);
        EXPECT_FALSE(t.unlockingKeychain());
    }
    {
        // A search by ID started meanwhile: the loaded identity is discarded.
        ControllerRig rig;
        auto& t = rig.start();
        const auto key = t.identity()->pairingKey;
        // Asked for before the search, so the identity arrives while the controller is busy. The
        // flag must still clear, or the button would stay blocked.
        t.authorizeKeychain();
        t.setTarget(QStringLiteral("123456789012"));
        t.call();
        ASSERT_TRUE(rig.waitFor([&] { return !t.unlockingKeychain(); }));
        EXPECT_FALSE(t.persistentIdentity());
        EXPECT_EQ(t.identity()->pairingKey, key);
    }
}

TEST(TessamIdentity, KeychainUnavailable) {
    ControllerRig rig;
    auto& t = rig.start();
    rig.store->setAvailable(false);
    t.authorizeKeychain();
    ASSERT_TRUE(rig.waitFor([&] { return !t.unlockingKeychain(); }));
    EXPECT_EQ(str(t.status()), "El depósito de claves no está disponible. Puedes seguir con el enlace temporal cifrado.");
    EXPECT_FALSE(t.persistentIdentity());
    EXPECT_TRUE(t.identityReady());
}

TEST(TessamIdentity, ForgettingPairingsKeepsTheIDAndChangesTheKey) {
    // Runs once with the temporary identity and once with the stored one, as the new key must also
    // reach the keyring in the second case.
    for (bool persistent : {false, true}) {
        ControllerRig rig;
        auto& t = rig.start();
        if (persistent) {
            t.authorizeKeychain();
            ASSERT_TRUE(rig.waitFor([&] { return t.persistentIdentity(); }));
        }
        rig.link()->onListening(52000);
        rig.pump();
        // A pairing remembered in this run.
        t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, Bytes(32, 4)).text()));
        t.call();
        // Gives the ID under which the key from the link is remembered, so there is a pairing to
        // forget.
        rig.link()->onPacket(textPacket(PacketKind::accepted, "123456789012"));
        rig.pump();
        t.disconnect(QStringLiteral("Sesión detenida."));
        rig.pump();
        ASSERT_TRUE(rig.waitFor([&] { return !t.memoryPairings().empty(); }));
        // Disconnecting opened a new listener. Its report makes shareText() a full link again,
        // which is needed for the comparison with oldLink.
        rig.link()->onListening(52000);
        rig.pump();

        const auto id = t.identity()->id();
        const auto oldKey = t.identity()->pairingKey;
        const auto oldLink = t.shareText();
        t.forgetPairings();
        ASSERT_TRUE(rig.waitFor([&] { return !t.busy(); }));
        EXPECT_EQ(t.identity()->id(), id);
        // Changing this computer's own key is what revokes the pairings: peers that remembered the
        // old key no longer match, while the ID they know stays the same.
        EXPECT_NE(t.identity()->pairingKey, oldKey);
        EXPECT_TRUE(t.memoryPairings().empty());
        EXPECT_EQ(t.persistentIdentity(), persistent);
        EXPECT_EQ(rig.link()->settings.secret, t.identity()->pairingKey);
        EXPECT_EQ(str(t.status()), "Preparando conexión cifrada…");
        rig.link()->onListening(52000);
        rig.pump();
        // The port is again 52000 and the ID is kept, so the new key is what makes the link
        // differ.
        EXPECT_NE(t.shareText(), oldLink);
        if (persistent) {
            // If the new key were just in memory, the next load from the keyring would bring the
            // revoked one back.
            auto stored = IdentityVault(rig.store, [&] { return rig.seed; }).load(false);
            EXPECT_EQ(stored.pairingKey, t.identity()->pairingKey);
        }
    }
}

TEST(TessamIdentity, FailedRevocationKeepsEverything) {
    ControllerRig rig;
    auto& t = rig.start();
    t.authorizeKeychain();
    ASSERT_TRUE(rig.waitFor([&] { return t.persistentIdentity(); }));
    rig.link()->onListening(52000);
    rig.pump();
    const auto key = t.identity()->pairingKey;
    const auto links = rig.links->links.size();
    // Fails the store after the identity was loaded from it, so the write of the new key is what
    // goes wrong.
    rig.store->setAvailable(false);
    t.forgetPairings();
    ASSERT_TRUE(rig.waitFor([&] { return !t.busy(); }));
    EXPECT_EQ(str(t.status()), "No se pudo actualizar el depósito de claves. No se ha confirmado la revocación.");
    // The key in use changes after the store has taken the new one. A failed write therefore
    // leaves the key, the listener and the shared link as they were, and the status says that
    // nothing was revoked.
    EXPECT_EQ(t.identity()->pairingKey, key);
    EXPECT_EQ(rig.links->links.size(), links);
    EXPECT_TRUE(t.available());
}

TEST(TessamIdentity, CopyButtons) {
    ControllerRig rig;
    auto& t = rig.start();
    t.copyDeviceID();
    EXPECT_EQ(rig.clipboard->text, rig.id());  // twelve digits, no spaces
    // The ID is meant to be given out, whereas the invitation below contains the pairing key and
    // is therefore marked as secret.
    EXPECT_FALSE(rig.clipboard->secret);

    t.copyInvitation();  // no link yet: an empty text
    EXPECT_EQ(rig.clipboard->text, "");
    rig.link()->onListening(52000);
    rig.pump();
    t.copyInvitation();
    EXPECT_EQ(rig.clipboard->text, str(t.shareText()));
    EXPECT_TRUE(rig.clipboard->secret);

    ControllerRig noID;
    // Without a seed there is no ID, and the clipboard is left alone. Compare copyInvitation()
    // above, which does write an empty text when there is no link.
    noID.seedFails = true;
    noID.start();
    noID.tessam->copyDeviceID();
    EXPECT_EQ(noID.clipboard->writes, 0);
}

// ---- Remembering peers: trust on first use --------------------------------

struct PairedGuest {
    // Plays either side of a first contact against one controller, starting it on first use.
    // callAndPair leaves the call open, so the test must disconnect before hostAndPair, which
    // needs a listening link and ends its own session.
    ControllerRig rig;
    // A call by link with `key`, to a host that offers `offered`.
    void callAndPair(const Bytes& key, const DeviceIdentity& offered) {
        auto& t = rig.tessam ? *rig.tessam : rig.start();
        t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, key).text()));
        t.call();
        // The key in the link and the key offered here are separate arguments; the tests pass the
        // same one for both when the host holds the key it was called with.
        rig.link()->onPacket(pairingOf(offered));
        rig.pump();
    }
    void hostAndPair(const DeviceIdentity& offered) {
        auto& t = rig.tessam ? *rig.tessam : rig.start();
        auto link = rig.link();
        link->onListening(52000);
        link->onRequest("Invitado");
        rig.pump();
        t.accept();
        // The offer follows the approval, so it arrives in an accepted session and not from a
        // caller still waiting for an answer.
        link->onApproved();
        link->onPacket(pairingOf(offered));
        rig.pump();
        t.disconnect(QStringLiteral("Sesión detenida."));
        rig.pump();
    }
};

TEST(TessamPairing, AnOfferNeverSilentlyReplacesAnotherKey) {
    PairedGuest side;
    auto& rig = side.rig;
    const auto first = peerIdentity(Bytes(32, 1));
    side.callAndPair(first.pairingKey, first);
    auto& t = *rig.tessam;
    ASSERT_EQ(t.memoryPairings().at(first.id()), first.pairingKey);
    t.disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();

    // A guest claims that ID with another key: the first key stays.
    const auto claimed = peerIdentity(Bytes(32, 2));
    side.hostAndPair(claimed);
    EXPECT_EQ(t.memoryPairings().at(first.id()), first.pairingKey);
    // The refused key is not lost but set aside, which lets the controller know that this ID
    // turned up with another key.
    EXPECT_EQ(t.pairingReplacements().at(first.id()), claimed.pairingKey);

    // Calling with a link whose key the host then proves it holds replaces it.
    side.callAndPair(claimed.pairingKey, claimed);
    EXPECT_EQ(t.memoryPairings().at(first.id()), claimed.pairingKey);
    EXPECT_EQ(t.pairingReplacements().count(first.id()), 0u);
}

TEST(TessamPairing, AnOfferNeverReplacesAKeyInTheKeyring) {
    PairedGuest side;
    auto& rig = side.rig;
    auto& t = rig.start();
    t.authorizeKeychain();
    ASSERT_TRUE(rig.waitFor([&] { return t.persistentIdentity(); }));
    IdentityVault vault(rig.store, [&] { return rig.seed; });
    const auto first = peerIdentity(Bytes(32, 1));
    // Written straight to the store, so the controller has no copy in memory when the offer comes
    // and must look in the keyring to find the conflict.
    vault.remember(first.id(), first.pairingKey);  // paired in an earlier run

    const auto claimed = peerIdentity(Bytes(32, 2));
    side.hostAndPair(claimed);
    // The keyring is read in the background, so the conflict shows up some time after hostAndPair
    // has returned.
    ASSERT_TRUE(rig.waitFor([&] { return t.pairingReplacements().count(first.id()) == 1; }));
    EXPECT_EQ(vault.rememberedKey(first.id()), first.pairingKey);
    // Memory takes the key found in the keyring, not the claimed one, so both places agree.
    EXPECT_EQ(t.memoryPairings().at(first.id()), first.pairingKey);

    // A new peer is remembered in both places.
    const DeviceIdentity fresh{DeviceIdentity::machineSeed("99999999-0000-4111-8222-333344445555"), Bytes(32, 3)};
    side.hostAndPair(fresh);
    ASSERT_TRUE(rig.waitFor([&] { return vault.rememberedKey(fresh.id()).has_value(); }));
    EXPECT_EQ(vault.rememberedKey(fresh.id()), fresh.pairingKey);
    EXPECT_EQ(t.memoryPairings().at(fresh.id()), fresh.pairingKey);
}

TEST(TessamPairing, KeyringWriteFailureKeepsTheKeyInMemory) {
    PairedGuest side;
    auto& rig = side.rig;
    auto& t = rig.start();
    t.authorizeKeychain();
    ASSERT_TRUE(rig.waitFor([&] { return t.persistentIdentity(); }));
    // Locked after the identity was loaded, so the session can start as usual and the failure
    // falls on storing the peer's key.
    rig.store->setLocked(true);
    auto link = rig.link();
    link->onListening(52000);
    link->onRequest("Invitado");
    rig.pump();
    t.accept();
    link->onApproved();
    rig.pump();
    const auto peer = peerIdentity();
    link->onPacket(pairingOf(peer));
    // The write fails in the background, and this status is how the outcome becomes visible. It
    // tells the user that the ID will last just as long as the app stays open.
    ASSERT_TRUE(rig.waitFor(
        [&] { return str(t.status()) == "Sesión activa. El ID queda guardado solo mientras esta app siga abierta."; }));
    EXPECT_EQ(t.memoryPairings().at(peer.id()), peer.pairingKey);
    // Failing to store a key must not end a call that is already running.
    EXPECT_TRUE(t.connected());
}

}  // namespace
}  // namespace tessam
