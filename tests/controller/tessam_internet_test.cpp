// Calls over the internet on links the test drives: the host's room as
// reception and its "ulk2://" link, joining a room by its link and later by
// the host's ID, the settings that keep a room from opening, and a room that
// outlives sessions until the settings or the pairings change.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "internet/internet_host_context.h"
#include "internet/internet_link.h"
#include "support/controller_rig.h"
#include "support/fake_internet_links.h"
#include "support/picked_file.h"

namespace tessam {
namespace {

const std::string endpoint = "https://rendezvous.example.org/remote-tessam/api.php";
// Thirty-two equal bytes in URL-safe Base64, a key of the length the settings check accepts, so a
// refusal in a test must come from something else.
const std::string pilotKey = Base64::encodeUrl(Bytes(32, 0x41));
constexpr const char* hostID = "123456789012";

class TessamInternet : public ::testing::Test {
protected:
    // Starts a controller on the rig with the fake internet links in place of real ones. The
    // factory pointer is copied here, so a test that wants another factory must replace `links`
    // before calling this, while `settings` is read through `this` only when the controller asks
    // for it.
    Tessam& start() {
        auto services = rig.services();
        services.internetLinks = links;
        services.fileChooser = std::make_shared<test::PickedFile>();
        services.readInternetSettings = [this](const std::string&) { return settings; };
        rig.tessam = Tessam::create(services);
        rig.pump();
        return *rig.tessam;
    }
    // Imports the settings, which switches to internet mode and opens the room.
    Tessam& internetHost() {
        // The import finishes some time after the call, so this waits for internet mode. On return
        // the room's link has been requested but its offer isn't stored yet: the host is not
        // available until the test fires `onInvitation`.
        auto& t = start();
        t.importInternetSettings();
        EXPECT_TRUE(rig.waitFor([&] { return t.internetMode(); }));
        return t;
    }
    // Builds the link text a host with this ID would share, without running a second controller.
    // Keep the result if it is compared later, as the guest test does.
    std::string invitationOf(const std::string& id) const {
        return InternetHostContext(endpoint, pilotKey, id, false).invitation.text();
    }
    void callWith(const std::string& target) {
        rig.tessam->setTarget(QString::fromStdString(target));
        rig.tessam->call();
        rig.pump();
    }

    ControllerRig rig;
    // Counts internet links only; the LAN links have their own list in `rig.links`, and the tests
    // check the two separately.
    std::shared_ptr<FakeInternetLinkFactory> links = std::make_shared<FakeInternetLinkFactory>();
    std::optional<InternetSettings> settings = InternetSettings{endpoint, pilotKey, false};
};

TEST_F(TessamInternet, TheHostOpensItsRoomAndWaitsOnceTheOfferIsStored) {
    auto& t = internetHost();
    ASSERT_EQ(links->links.size(), 1u);
    auto link = links->last();
    ASSERT_TRUE(link->hostContext);
    EXPECT_EQ(link->hostContext->invitation.hostID, t.identity()->id());
    EXPECT_EQ(link->hostContext->pilotKey, pilotKey);
    EXPECT_EQ(link->settings.name, t.identity()->displayID() + " · Estudio");
    EXPECT_FALSE(link->settings.requestRelay);  // as the settings file says
    EXPECT_EQ(link->starts, 1);
    // A waiting host holds its link as the incoming one and is not active; a guest's call, by
    // contrast, is found in `link()`.
    EXPECT_EQ(t.incomingLink(), link->link());
    EXPECT_FALSE(t.active());
    EXPECT_FALSE(t.available());
    EXPECT_EQ(str(t.availabilityStatus()), "Preparando enlace de Internet…");

    // The fake does nothing by itself, so the test plays the service. The invitation callback, not
    // the start of the link, is what turns the host available and fills the share text.
    const auto text = link->hostContext->invitation.text();
    link->onStatus(InternetLink::reachable);
    link->onInvitation(text);
    rig.pump();
    EXPECT_TRUE(t.available());
    EXPECT_EQ(str(t.shareText()), text);
    EXPECT_EQ(str(t.availabilityStatus()), "Disponible por Internet · esperando llamada");
    EXPECT_EQ(str(t.sessionLabel()), "Esperando llamada");
    EXPECT_EQ(str(t.status()), InternetLink::reachable);

    // The caller's route, relayed here, is what the window reads.
    link->onRequest("Ana");
    link->onStatus(InternetLink::relayedRoute);
    rig.pump();
    EXPECT_TRUE(t.requestPending());
    EXPECT_EQ(str(t.status()), InternetLink::relayedRoute);
}

// Callbacks of a replaced link can still arrive late. The controller has to ignore them, or a
// stale room would be shown as the one to share.
TEST_F(TessamInternet, AnInvitationOfAnEarlierRoomLinkChangesNothing) {
    auto& t = internetHost();
    auto first = links->last();
    t.configureInternet();
    // No pump is needed before this check: `configureInternet` closes the old link and makes its
    // successor before it returns.
    ASSERT_EQ(links->links.size(), 2u);
    EXPECT_EQ(first->closes, 1);
    first->onInvitation("ulk2://old");
    rig.pump();
    EXPECT_FALSE(t.available());
    EXPECT_TRUE(t.shareText().isEmpty());
}

// Counts links step by step: one for the first room, two after the session ends, three after new
// settings, four after the pairings are forgotten. Only the second link reuses the room of the one
// before it.
TEST_F(TessamInternet, TheRoomOutlivesSessionsUntilTheSettingsOrThePairingsChange) {
    auto& t = internetHost();
    const auto room = links->last()->hostContext->invitation.room;
    // A session that ends restarts reception in the same room.
    t.disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();
    ASSERT_EQ(links->links.size(), 2u);
    EXPECT_EQ(links->last()->hostContext->invitation.room, room);

    t.configureInternet();
    ASSERT_EQ(links->links.size(), 3u);
    const auto second = links->last()->hostContext->invitation;
    EXPECT_NE(second.room, room);

    // Revoked pairings: the link shared so far must stop working too.
    t.forgetPairings();
    rig.pump();
    ASSERT_EQ(links->links.size(), 4u);
    const auto third = links->last()->hostContext->invitation;
    // All three parts must change. If the room, token or key were kept, part of the link already
    // handed out would still be valid.
    EXPECT_NE(third.room, second.room);
    EXPECT_NE(third.token, second.token);
    EXPECT_NE(third.key, second.key);
}

TEST_F(TessamInternet, AFailedRendezvousEndsReceptionAndTheSameRoomOpensAgain) {
    auto& t = internetHost();
    auto link = links->last();
    // Reception has to be available first, so that the later loss of availability is the effect of
    // the failure and not just the starting state.
    link->onInvitation(link->hostContext->invitation.text());
    rig.pump();
    link->onClosedReason(InternetLink::serviceUnreachable);
    rig.pump();
    EXPECT_FALSE(t.available());
    EXPECT_EQ(str(t.status()), InternetLink::serviceUnreachable);
    EXPECT_EQ(str(t.sessionLabel()), "Recepción no disponible");
    // Reopening runs on the rig's clock, which moves only when the test advances it. After half a
    // second a second link exists, started once, in the room of the first, so a link shared
    // earlier still leads to this host.
    rig.advance(0.5);
    ASSERT_EQ(links->links.size(), 2u);
    EXPECT_EQ(links->last()->starts, 1);
    EXPECT_EQ(links->last()->hostContext->invitation.room, link->hostContext->invitation.room);
}

TEST_F(TessamInternet, SettingsThatOpenNoRoomSaySo) {
    struct Case {
        const char* what;
        std::string endpoint;
        std::string key;
        bool factoryFails;
        std::string availability;
    } cases[] = {
        {"no endpoint", "  ", pilotKey, false, "Configura el servicio de Internet en las opciones piloto."},
        {"a key that is not 32 bytes", endpoint, "c2hvcnQ", false,
         "Configura una URL HTTPS del servicio y una clave piloto válida."},
        {"a plain web endpoint", "http://rendezvous.example.org/remote-tessam/api.php", pilotKey, false,
         "Configura una URL HTTPS del servicio y una clave piloto válida."},
        {"a link that cannot be made", endpoint, pilotKey, true,
         "Configura una URL HTTPS del servicio y una clave piloto válida."},
    };
    for (const auto& c : cases) {
        // The old controller goes before its factory is swapped, and the factory, its failure flag
        // and the settings are all set before `start()`. A new factory for each case keeps the
        // final emptiness check from seeing links of earlier cases.
        rig.tessam.reset();
        links = std::make_shared<FakeInternetLinkFactory>();
        links->fails = c.factoryFails;
        settings = InternetSettings{c.endpoint, c.key, true};
        auto& t = start();
        t.importInternetSettings();
        // Internet mode comes on even when no room can open; the reason shows in the availability
        // text instead. A blank endpoint has its own message, and the other three cases share one.
        ASSERT_TRUE(rig.waitFor([&] { return t.internetMode(); })) << c.what;
        EXPECT_EQ(str(t.availabilityStatus()), c.availability) << c.what;
        EXPECT_FALSE(t.incomingLink()) << c.what;
        EXPECT_FALSE(t.available()) << c.what;
        EXPECT_TRUE(links->links.empty()) << c.what;
    }
}

TEST_F(TessamInternet, AGuestJoinsByLinkAndLaterByTheHostsID) {
    auto& t = start();
    const auto text = invitationOf(hostID);
    // Spaces and a line break around the link, as a paste may bring, must not reach the
    // invitation: the text read back below equals the original.
    callWith("  " + text + "\n");
    ASSERT_EQ(links->links.size(), 1u);
    auto link = links->last();
    ASSERT_TRUE(link->invitation);
    EXPECT_EQ(link->invitation->text(), text);
    EXPECT_EQ(link->settings.name, t.deviceID().toStdString() + " · Estudio");
    EXPECT_TRUE(link->settings.requestRelay);  // the default
    EXPECT_EQ(link->starts, 1);
    EXPECT_EQ(t.role(), Tessam::Role::guest);
    EXPECT_TRUE(t.active());
    EXPECT_EQ(t.link(), link->link());
    EXPECT_EQ(t.expectedPeerID(), std::optional<std::string>(hostID));
    EXPECT_FALSE(t.pendingPairingKey());
    EXPECT_EQ(rig.link()->closes, 1);  // LAN reception stopped
    // The invitation is remembered under the host's ID, which is what lets the second call below
    // work from the digits alone.
    ASSERT_TRUE(t.internetInvitations().contains(hostID));

    t.disconnect(QStringLiteral("Sesión detenida."));
    rig.pump();
    // The 12 digits, grouped as people type them, join the same room, in internet mode too.
    t.setInternetMode(true);
    callWith("123 456 789 012");
    // The spaces are dropped, so "123 456 789 012" finds the entry for 123456789012. The count of
    // two also shows that switching to internet mode made no link of its own here, where no
    // settings were imported.
    ASSERT_EQ(links->links.size(), 2u);
    ASSERT_TRUE(links->last()->invitation);
    EXPECT_EQ(links->last()->invitation->text(), text);
    EXPECT_TRUE(t.active());
}

// A refused target must leave everything as it was: no session, no internet link, nothing
// remembered, and LAN reception still running.
TEST_F(TessamInternet, LinksThatCannotBeJoinedAreRefused) {
    struct Case {
        const char* what;
        std::string target;
        bool factoryFails;
        std::string status;
    } cases[] = {
        {"an incomplete link", "ulk2://eyJ2ZXJzaW9uIjoxfQ", false,
         "El enlace de Internet está incompleto o no es válido."},
        {"this computer's own link", invitationOf(rig.id()), false,
         "Ese enlace corresponde a este equipo."},
        {"a link that cannot be made", invitationOf(hostID), true,
         "El enlace de Internet no es válido."},
    };
    for (const auto& c : cases) {
        rig.tessam.reset();
        links = std::make_shared<FakeInternetLinkFactory>();
        links->fails = c.factoryFails;
        auto& t = start();
        // Taken after `start()`, so the link LAN reception already opened is part of the baseline
        // and only a restart would change the number.
        const auto lanLinks = rig.links->links.size();
        callWith(c.target);
        EXPECT_EQ(str(t.status()), c.status) << c.what;
        EXPECT_FALSE(t.active()) << c.what;
        EXPECT_TRUE(links->links.empty()) << c.what;
        EXPECT_EQ(rig.link()->closes, 0) << c.what;  // reception goes on
        EXPECT_EQ(rig.links->links.size(), lanLinks) << c.what;
        // This holds even for the third case, whose invitation is well formed: an invitation is
        // not kept when its link could not be made.
        EXPECT_TRUE(t.internetInvitations().empty()) << c.what;
    }
}

}  // namespace
}  // namespace tessam
