// Two controllers in one process, each with its own keyring, identity and
// network path, calling each other over real LAN links on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>

#include "desktop/network_lan_link_factory.h"
#include "support/controller_rig.h"
#include "wire/invitation.h"

namespace tessam {
namespace {

// Places real calls between a host and a guest controller and checks what both sides report, from
// ringing to idle again. The TwoComputers fixture gives the two rigs one fake discovery, one queue
// and the loopback address, starts them and waits until both listen. Tests then build on ring(),
// which dials the host's share link, and connect(), which also accepts. State changes arrive
// asynchronously, so a test waits for the one it needs with waitFor() before reading texts or
// flags. expectBothIdle() closes several scenarios by proving that both sides can take another
// call.
bool startsWith(const QString& text, const char* prefix) { return text.startsWith(QString::fromUtf8(prefix)); }

// How a side sees its peer's connection end: the read finds the stream
// closed, or a write in flight fails first.
bool peerGone(const QString& reason) {
    return reason == QStringLiteral("La conexión se ha cerrado.") ||
           reason == QStringLiteral("Error al enviar. Sesión detenida.");
}
// Log lines are std::string while lastSessionEvent() gives a QString, so both types need this
// check.
bool peerGone(const std::string& reason) { return peerGone(QString::fromStdString(reason)); }

// Whether something still accepts TCP connections on that loopback port.
bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // INADDR_LOOPBACK is in host byte order, like the port, so both are swapped to network order
    // before connecting.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A TCP connect succeeds as soon as the kernel has queued the connection for a listening
    // socket, even if no one has accepted it yet. With no listener, loopback refuses at once, so
    // polling this does not stall.
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class TwoComputers : public ::testing::Test {
protected:
    // Everything here must be in place before SetUp() starts the rigs. GoogleTest builds a new
    // fixture for each test, so pairings and logs do not carry over from one test to the next.
    TwoComputers() {
        host.computer = "Estudio A";
        guest.computer = "Portátil B";
        for (auto* rig : {&host, &guest}) {
            rig->discovery = discovery;
            LANLinkEnvironment environment;
            environment.discovery = discovery;
            // The guest gives up on an absent host sooner than the protocol's 12 s.
            if (rig == &guest) environment.timing.tlsDeadline = 2.0;
            // The environment is built anew in each pass, so the guest's shorter deadline stays
            // out of the host's factory.
            rig->realLinks = std::make_shared<NetworkLanLinkFactory>(environment);
            rig->addresses = {{"test0", "127.0.0.1", true, false, true, false, true}};
        }
        guest.queue = host.queue;  // one main thread for both
    }

    void SetUp() override {
        host.start();
        guest.start();
        // Listening begins asynchronously, and the share link checked next is what ring() dials,
        // so both sides must be available first.
        ASSERT_TRUE(waitFor([&] { return h().available() && g().available(); }));
        ASSERT_TRUE(startsWith(h().shareText(), "ulk1://127.0.0.1:"));
    }

    Tessam& h() { return *host.tessam; }
    Tessam& g() { return *guest.tessam; }
    // Waiting goes through the host rig alone, which is enough because the guest uses the same
    // queue. It keeps working after host.tessam is reset, since the rig itself stays.
    bool waitFor(const std::function<bool()>& done, double seconds = 10) { return host.waitFor(done, seconds); }

    // The guest calls the host's invitation and waits until the host rings.
    void ring() {
        g().setTarget(h().shareText());
        g().call();
        // Checked without waiting: call() must make the session active before it returns. Tests
        // that wait for active() to turn false rely on this, or they would pass before the call
        // had begun.
        EXPECT_TRUE(g().active());
        ASSERT_TRUE(waitFor([&] { return h().requestPending(); }));
    }
    void connect() {
        ring();
        h().accept();
        ASSERT_TRUE(waitFor([&] { return h().connected() && g().connected(); }));
    }
    // Both ended their session and listen again.
    void expectBothIdle() {
        // Only availability is waited for. The flags and texts below are read straight afterwards,
        // so they must already be reset by the time a side listens again.
        ASSERT_TRUE(waitFor([&] { return h().available() && g().available(); }));
        for (auto* t : {&h(), &g()}) {
            EXPECT_FALSE(t->active());
            EXPECT_FALSE(t->connected());
            EXPECT_FALSE(t->requestPending());
            EXPECT_EQ(str(t->sessionLabel()), "Esperando llamada");
            EXPECT_EQ(str(t->status()), "Listo para llamar por ID o enlace y recibir solicitudes.");
            EXPECT_FALSE(t->peerCanRecord());
            EXPECT_FALSE(t->peerCanSwitchScreen());
        }
    }

    std::shared_ptr<test::FakeDiscovery> discovery = std::make_shared<test::FakeDiscovery>();
    ControllerRig host{"11111111-1111-4111-8111-111111111111"};
    ControllerRig guest{"22222222-2222-4222-8222-222222222222"};
};

TEST_F(TwoComputers, CallByLinkAcceptPairAndHangUpFromEitherSide) {
    // Both passes run in one fixture, so the second call is made between computers that already
    // remember each other's key, and the logs grow across the two.
    for (bool guestHangsUp : {true, false}) {
        SCOPED_TRACE(guestHangsUp ? "the guest hangs up" : "the host hangs up");
        ring();
        EXPECT_EQ(str(h().peer()), str(g().deviceID()) + " · Portátil B");
        EXPECT_EQ(str(h().status()), "Solicitud de " + str(g().deviceID()) +
                                         " · Portátil B. Comprueba que sea la persona con quien compartiste la "
                                         "invitación.");
        EXPECT_EQ(str(g().sessionLabel()), "Esperando aceptación del anfitrión");
        h().accept();
        ASSERT_TRUE(waitFor([&] { return h().connected() && g().connected(); }));
        EXPECT_EQ(h().role(), Tessam::Role::host);
        EXPECT_EQ(g().role(), Tessam::Role::guest);

        // Both read the other's offer: every capability, and each other's key.
        ASSERT_TRUE(waitFor([&] {
            // Being connected does not yet mean that the offers and keys have arrived, hence this
            // second wait. It also makes the at() lookups further down valid, as they throw on a
            // missing id.
            return h().peerHasRecordingClock() && g().peerHasRecordingClock() &&
                   h().memoryPairings().count(guest.id()) && g().memoryPairings().count(host.id());
        }));
        for (auto* t : {&h(), &g()}) {
            EXPECT_TRUE(t->peerCanSwitchScreen());
            EXPECT_TRUE(t->peerCanSetQuality());
            EXPECT_TRUE(t->peerCanVideoOptions());
            EXPECT_TRUE(t->peerCanTurbo());
            EXPECT_TRUE(t->peerCanH264());
            EXPECT_TRUE(t->peerCanCursor());
            EXPECT_TRUE(t->peerCanRecord());
            EXPECT_EQ(str(t->sessionLabel()), "Sesión conectada");
        }
        EXPECT_EQ(h().memoryPairings().at(guest.id()), g().identity()->pairingKey);
        EXPECT_EQ(g().memoryPairings().at(host.id()), h().identity()->pairingKey);
        // The guest dialled a link made of address, port and secret, so it learned this id during
        // the call.
        EXPECT_EQ(g().expectedPeerID(), host.id());
        // Each answered the other's clock probes.
        ASSERT_TRUE(waitFor([&] { return h().remoteRecordingOffset() && g().remoteRecordingOffset(); }));

        auto& leaving = guestHangsUp ? g() : h();
        auto& staying = guestHangsUp ? h() : g();
        leaving.disconnect(QString::fromUtf8(Tessam::stoppedReason));
        ASSERT_TRUE(waitFor([&] { return !staying.active(); }));
        EXPECT_EQ(str(leaving.lastSessionEvent()), "Sesión detenida.");
        EXPECT_TRUE(peerGone(staying.lastSessionEvent())) << str(staying.lastSessionEvent());
        expectBothIdle();
    }
    ASSERT_EQ(host.log->lines.size(), 2u);
    ASSERT_EQ(guest.log->lines.size(), 2u);
    EXPECT_TRUE(peerGone(host.log->lines[0]));
    EXPECT_EQ(host.log->lines[1], "Sesión detenida.");
    EXPECT_EQ(guest.log->lines[0], "Sesión detenida.");
    EXPECT_TRUE(peerGone(guest.log->lines[1]));
}

TEST_F(TwoComputers, RefusedCall) {
    ring();
    // Refusing is a disconnect with another reason, made instead of accept(). The reason stays on
    // the host: the guest sees only that the connection ended.
    h().disconnect(QString::fromUtf8(Tessam::rejectedReason));
    ASSERT_TRUE(waitFor([&] { return !g().active(); }));
    EXPECT_EQ(str(h().lastSessionEvent()), "Llamada rechazada.");
    EXPECT_TRUE(peerGone(g().lastSessionEvent())) << str(g().lastSessionEvent());
    // The host never accepted, so no key may have been remembered.
    EXPECT_TRUE(g().memoryPairings().empty());
    expectBothIdle();
}

TEST_F(TwoComputers, WrongLinkEndsTheCallWithTheEncryptionText) {
    auto real = Invitation(h().shareText().toStdString());
    // Address and port stay real so that the guest reaches the host's listener; only the 32-byte
    // secret differs.
    g().setTarget(QString::fromStdString(Invitation(real.host, real.port, Bytes(32, 0x77)).text()));
    g().call();
    ASSERT_TRUE(waitFor([&] { return !g().active(); }));
    const auto reason = g().lastSessionEvent();
    EXPECT_TRUE(reason == QStringLiteral("La invitación no coincide o falló el cifrado. Crea una nueva.") ||
                startsWith(reason, "Conexión fallida. Comprueba invitación, red y permisos. "))
        << str(reason);
    // The host never rang: it let the bad connection go and still waits for calls.
    ASSERT_TRUE(waitFor([&] {
        // Waiting for the idle text to change shows that the host has handled the failed
        // connection. Without it, the checks below could pass simply because nothing had reached
        // the host yet.
        return h().status() != QStringLiteral("Listo para llamar por ID o enlace y recibir solicitudes.");
    }));
    EXPECT_FALSE(h().requestPending());
    EXPECT_FALSE(h().active());
    EXPECT_TRUE(h().available());
    ASSERT_TRUE(waitFor([&] { return g().available(); }));
    connect();  // and the right link still works
}

TEST_F(TwoComputers, HostThatIsNotThere) {
    // Nobody listens on that port any more.
    auto real = Invitation(h().shareText().toStdString());
    // The invitation was read beforehand because h() dereferences this pointer, so it must not be
    // called from here on.
    host.tessam.reset();
    ASSERT_TRUE(waitFor([&] { return !accepts(real.port); }));
    g().setTarget(QString::fromStdString(Invitation(real.host, real.port, real.secret).text()));
    g().call();
    // A refused connection is waited on, as for a network that is not there
    // yet, until the encryption deadline gives up.
    ASSERT_TRUE(waitFor([&] { return startsWith(g().status(), "Esperando red: "); }));
    // The guest's deadline of 2.0 s falls well inside the 10 s that waitFor() allows by default;
    // the protocol's 12 s would outlast it.
    ASSERT_TRUE(waitFor([&] { return !g().active(); }));
    EXPECT_EQ(str(g().lastSessionEvent()), "No se pudo completar la conexión cifrada. Revisa red e invitación.");
}

TEST_F(TwoComputers, HostThatVanishesDuringTheSession) {
    connect();
    host.tessam.reset();  // the process is gone: its connection closes
    ASSERT_TRUE(waitFor([&] { return !g().active(); }));
    EXPECT_TRUE(peerGone(g().lastSessionEvent())) << str(g().lastSessionEvent());
    EXPECT_FALSE(g().connected());
    ASSERT_TRUE(waitFor([&] { return g().available(); }));
}

TEST_F(TwoComputers, SleepEndsTheSessionOnBothSides) {
    connect();
    // Only the host is told about the sleep. The guest has to find out through the connection.
    host.events->handlers.willSleep();
    ASSERT_TRUE(waitFor([&] { return !g().active() && !h().active(); }));
    EXPECT_EQ(str(h().lastSessionEvent()), "Sesión detenida al suspender o cambiar la sesión del escritorio.");
    // Comparing the whole list also proves that the end was logged just once.
    EXPECT_EQ(host.log->lines, std::vector<std::string>{"Sesión detenida al suspender o cambiar la sesión del escritorio."});
    EXPECT_TRUE(peerGone(g().lastSessionEvent())) << str(g().lastSessionEvent());
    expectBothIdle();
}

TEST_F(TwoComputers, PairedHostIsCalledByIDWithTheRememberedKey) {
    connect();
    // The key can arrive after the connection is up, and hanging up before that would leave
    // nothing to call by ID with.
    ASSERT_TRUE(waitFor([&] { return g().memoryPairings().count(host.id()) == 1; }));
    g().disconnect(QString::fromUtf8(Tessam::stoppedReason));
    expectBothIdle();

    g().setTarget(QString::fromStdString(host.id()));
    g().call();
    // A call by ID looks the host up first, so this checks busy() where ring() checks active().
    EXPECT_TRUE(g().busy());
    ASSERT_TRUE(waitFor([&] { return h().requestPending(); }));
    EXPECT_EQ(g().expectedPeerID(), host.id());
    // An ID carries no secret, unlike a link, so the key has to come from the earlier pairing.
    EXPECT_EQ(g().pendingPairingKey(), h().identity()->pairingKey);
    h().accept();
    ASSERT_TRUE(waitFor([&] { return h().connected() && g().connected(); }));
    EXPECT_EQ(str(g().sessionLabel()), "Sesión conectada");
}

TEST_F(TwoComputers, CallByIDGoesOnlyToAPrivateAddress) {
    connect();
    ASSERT_TRUE(waitFor([&] { return g().memoryPairings().count(host.id()) == 1; }));
    g().disconnect(QString::fromUtf8(Tessam::stoppedReason));
    expectBothIdle();

    // A forged answer sends the lookup to a public address: the link refuses it.
    discovery->resolveTo(h().identity()->serviceName(), {203, 0, 113, 5});
    g().setTarget(QString::fromStdString(host.id()));
    g().call();
    // The call may end during the lookup or once the link exists, so both flags must clear. The
    // last event was the earlier hang-up, so the text below can only come from this call.
    ASSERT_TRUE(waitFor([&] { return !g().busy() && !g().active(); }));
    EXPECT_EQ(str(g().lastSessionEvent()), "Dirección LAN inválida");
    EXPECT_FALSE(h().requestPending());
}

TEST_F(TwoComputers, ReportsOfACallEndedAtOnceAreDropped) {
    std::vector<QString> statuses;
    // Connected before the call so that its first status is caught too. Without a receiver object,
    // Qt runs the lambda inside the emit, and status() is read at the moment of the change.
    QObject::connect(&g(), &Tessam::statusChanged, [&] { statuses.push_back(g().status()); });
    g().setTarget(h().shareText());
    g().call();
    // Ended before any report of the new link reached the main thread.
    g().disconnect(QString::fromUtf8(Tessam::stoppedReason));
    ASSERT_TRUE(waitFor([&] { return g().available(); }));
    // The condition never holds, so this waits out the full half second, and the result is ignored
    // on purpose.
    waitFor([] { return false; }, 0.5);  // let anything still on its way arrive
    EXPECT_FALSE(g().active());
    EXPECT_FALSE(g().connected());
    EXPECT_EQ(str(g().lastSessionEvent()), "Sesión detenida.");
    EXPECT_EQ(guest.log->lines, std::vector<std::string>{"Sesión detenida."});
    // A late report from the dropped link would show up here as a status outside these three, such
    // as one starting with "Esperando red: ".
    for (const auto& status : statuses) {
        EXPECT_TRUE(status == QStringLiteral("Preparando conexión cifrada…") ||
                    status == QStringLiteral("Sesión detenida.") ||
                    status == QStringLiteral("Listo para llamar por ID o enlace y recibir solicitudes."))
            << str(status);
    }
    // The host did not ring for it, or let it go again.
    EXPECT_FALSE(h().connected());
}

}  // namespace
}  // namespace tessam
