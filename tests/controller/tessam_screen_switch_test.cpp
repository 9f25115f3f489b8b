// Swapping who shares within a session: the guest's offer, the host's
// hand-over, declines and time-outs, first against a scripted peer, then
// between two controllers whose scripted links pass packets to each other.
#include <gtest/gtest.h>

#include <QJSEngine>
#include <QQmlEngine>

#include "scripted_peer.h"
#include "support/controller_rig.h"

namespace tessam {
namespace {

// Status texts are compared whole, so a change of wording in the controller has to be repeated
// here.
const char* const preparing = "Preparando el cambio para mostrar tu pantalla…";
const char* const unchanged = "La pantalla no ha cambiado. La sesión sigue activa.";
const char* const viewing = "La otra persona está mostrando su pantalla. El control anterior está revocado.";
const char* const sharing = "Compartiendo pantalla y audio de edición · Control remoto desactivado.";

// The sixteen bytes are filler: the tests that use this look at the packet's kind and at which
// side received it.
Packet media(PacketKind kind) { return Packet(kind, 1.0, SharedBytes(Bytes(16, 1))); }

// For packets a receiver was handed; what a link sent is looked up with its own sentOf().
std::size_t count(const std::vector<Packet>& packets, PacketKind kind) {
    return std::size_t(std::count_if(packets.begin(), packets.end(), [&](const Packet& p) { return p.kind == kind; }));
}

// The shared rig serves tests with a single story. Those that run a table build a local rig per
// case, so that no status, timer or packet carries over from one case to the next.
class TessamScreenSwitch : public ::testing::Test {
protected:
    // A connected guest of a peer announcing `features`.
    std::shared_ptr<FakeLanLink> guest(std::optional<std::vector<std::string>> features = Tessam::capabilities()) {
        auto link = rig.connectAsGuest();
        // What the peer can do arrives with this packet, so the pump must follow before a test
        // relies on a feature.
        link->onPacket(scriptedPairing(std::move(features)));
        rig.pump();
        return link;
    }
    // A connected host of a peer announcing `features`, its capture running.
    std::shared_ptr<FakeLanLink> host(std::optional<std::vector<std::string>> features = Tessam::capabilities()) {
        auto link = rig.connectAsHost();
        link->onPacket(scriptedPairing(std::move(features)));
        rig.pump();
        // The scripted capture stays in its starting phase until told otherwise. Without this call
        // the host would not yet count as sharing.
        rig.screenCaptures.back()->finishStart();
        return link;
    }
    // The guest's offer as it went out.
    std::string offered(const std::shared_ptr<FakeLanLink>& link) {
        auto offers = link->sentOf(PacketKind::screenOffer);
        if (offers.empty()) return {};
        // The newest offer counts, because a test may make several on one link. Without any, the
        // result is empty.
        return std::string(offers.back().payload.text());
    }
    // Pumps after the packet, so that work the controller put on its queue has run when this
    // returns.
    void deliver(const std::shared_ptr<FakeLanLink>& link, PacketKind kind, std::string_view text) {
        link->onPacket(textPacket(kind, text));
        rig.pump();
    }
    Tessam& t() { return *rig.tessam; }

    ControllerRig rig;
};

// ---- The guest offers ----------------------------------------------------------

TEST_F(TessamScreenSwitch, TheGuestOffersTheDisplayItCanShow) {
    struct Case {
        const char* name;
        std::vector<ShareableDisplay> displays;
        std::uint32_t selected;
        std::uint32_t mainID;
        std::uint32_t offered;
    };
    // The order is selection, main display, first in the list. With displays 3 and 7 and a
    // selection of 9, a main display of 7 gives 7; a main display of 5 is not listed either, so
    // the first one, 3, is offered.
    const Case cases[] = {
        {"theSelectedOne", {{3, 2560, 1440}, {7, 1920, 1080}}, 7, 3, 7},
        {"theMainOneForAnUnpluggedSelection", {{3, 2560, 1440}, {7, 1920, 1080}}, 9, 7, 7},
        {"theFirstOneWithoutAMainDisplay", {{3, 2560, 1440}, {7, 1920, 1080}}, 9, 5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig local;
        local.displays->list = c.displays;
        local.displays->mainID = c.mainID;
        auto link = local.connectAsGuest();
        link->onPacket(scriptedPairing());
        local.pump();
        auto& tessam = *local.tessam;
        tessam.setSelected(c.selected);
        tessam.offerMyScreen();

        EXPECT_TRUE(tessam.screenSwitching());
        ASSERT_TRUE(tessam.capturedDisplay());
        EXPECT_EQ(tessam.capturedDisplay()->id, c.offered);
        EXPECT_EQ(local.injector->displayID, c.offered);  // the peer's input lands there
        // Falling back does not rewrite the user's choice: with 9 selected and 7 offered, the
        // selection is still 9 afterwards.
        EXPECT_EQ(tessam.selected(), c.selected);
        auto offers = link->sentOf(PacketKind::screenOffer);
        ASSERT_EQ(offers.size(), 1u);
        const std::string token(offers[0].payload.text());
        // A fresh identifier in upper-case canonical form.
        ASSERT_TRUE(Uuid::parse(token));
        // Parsing accepts the token and writing it out again gives the same characters, so it was
        // already in canonical form.
        EXPECT_EQ(Uuid::parse(token)->string(), token);
        EXPECT_EQ(tessam.pendingScreenOffer(), token);
        EXPECT_EQ(str(tessam.status()), preparing);
    }
}

TEST_F(TessamScreenSwitch, AnOfferThatCannotBeMade) {
    struct Case {
        const char* name;
        bool allowed;
        // No value makes the listing itself fail, while an empty list is a listing that succeeded
        // and found nothing. The two lead to different texts.
        std::optional<std::vector<ShareableDisplay>> list;
        std::string status;
        bool panelOpens;
    };
    const Case cases[] = {
        {"noCapturePermission", false, std::vector<ShareableDisplay>{{7, 1920, 1080}},
         "Para mostrar tu pantalla autoriza Pantalla y audio en Preparación de este equipo. "
         "La sesión actual sigue activa.",
         true},
        {"displaysCannotBeListed", true, std::nullopt, "No se pudo preparar tu pantalla. La sesión sigue activa.",
         false},
        {"noDisplay", true, std::vector<ShareableDisplay>{}, "No hay pantalla disponible para mostrar.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig local;
        local.displays->allowed = c.allowed;
        local.displays->list = c.list;
        // Set for every case, yet the expected texts do not contain it: the user gets the
        // controller's own sentence and not the service's error.
        local.displays->error = "sin servidor gráfico";
        auto link = local.connectAsGuest();
        link->onPacket(scriptedPairing());
        local.pump();
        auto& tessam = *local.tessam;
        tessam.offerMyScreen();
        EXPECT_EQ(str(tessam.status()), c.status);
        // Only the missing permission opens the panel, as that is the case the user can settle
        // there.
        EXPECT_EQ(tessam.settings(), c.panelOpens);
        EXPECT_FALSE(tessam.screenSwitching());
        EXPECT_FALSE(tessam.pendingScreenOffer());
        EXPECT_TRUE(link->sentOf(PacketKind::screenOffer).empty());
    }
}

TEST_F(TessamScreenSwitch, OnlyAConnectedGuestWhosePeerCanSwitchOffers) {
    struct Case {
        const char* name;
        bool asHost;
        std::vector<std::string> features;
    };
    const Case cases[] = {
        {"host", true, Tessam::capabilities()},
        {"peerWithoutSwitching", false, {"quality-v1", "video-efficient-v1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig local;
        auto link = c.asHost ? local.connectAsHost() : local.connectAsGuest();
        link->onPacket(scriptedPairing(c.features));
        local.pump();
        // Taken just before the call, so that listings made while connecting do not count. An
        // offer that is not allowed must be turned away before the displays are even asked for.
        const int listings = local.displays->listings;
        local.tessam->offerMyScreen();
        EXPECT_EQ(local.displays->listings, listings);
        EXPECT_FALSE(local.tessam->screenSwitching());
        EXPECT_TRUE(link->sentOf(PacketKind::screenOffer).empty());
    }

    // Nor while its own offer is being prepared.
    auto link = guest();
    // Holds back the list, so the first offer has no token yet when the second call comes. The
    // second must be dropped on the strength of the preparation alone: one listing, and later one
    // offer.
    rig.displays->holdAnswers = true;
    t().offerMyScreen();
    t().offerMyScreen();
    EXPECT_EQ(rig.displays->listings, 1);
    rig.displays->answerHeld();
    EXPECT_EQ(link->sentOf(PacketKind::screenOffer).size(), 1u);
}

TEST_F(TessamScreenSwitch, AnUnansweredOfferIsGivenUpAfterThirtySecondsAndSparesALaterOne) {
    auto link = guest();
    t().offerMyScreen();
    const auto first = offered(link);
    // 29.9 seconds are still within the limit; 0.2 more make 30.1 and end the offer.
    rig.advance(29.9);
    EXPECT_TRUE(t().pendingScreenOffer());
    rig.advance(0.2);
    EXPECT_FALSE(t().pendingScreenOffer());
    EXPECT_FALSE(t().screenSwitching());
    EXPECT_EQ(str(t().status()), "No se completó el cambio de pantalla. La sesión sigue activa.");

    // An offer withdrawn by the host's decline, then another one: the first
    // one's time is up while the second still waits.
    t().offerMyScreen();
    deliver(link, PacketKind::screenDecline, offered(link));
    // Counted from the declined offer, the next one goes out at 20. At 35 the declined one's
    // thirty seconds are over, but the new one has used just 15. At 51 the new one has waited 31
    // and is given up.
    rig.advance(20);
    t().offerMyScreen();
    const auto second = offered(link);
    // A new token per offer is what lets an answer or a time-out be matched to the offer it
    // belongs to.
    EXPECT_NE(second, first);
    rig.advance(15);
    EXPECT_EQ(t().pendingScreenOffer(), second);
    EXPECT_EQ(str(t().status()), preparing);
    rig.advance(16);
    EXPECT_FALSE(t().pendingScreenOffer());
}

TEST_F(TessamScreenSwitch, AnOffersTimeOutDoesNotReachTheNextSession) {
    guest();
    t().offerMyScreen();
    t().disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    EXPECT_FALSE(t().pendingScreenOffer());
    EXPECT_FALSE(t().screenSwitching());
    // The first offer starts at 0 and the next session's at 10. After 25 more seconds the clock is
    // at 35: past the first one's limit at 30, short of the second one's at 40.
    rig.advance(10);
    auto link = guest();
    t().offerMyScreen();
    rig.advance(25);  // the first offer's time is up
    EXPECT_EQ(t().pendingScreenOffer(), offered(link));
    EXPECT_TRUE(t().screenSwitching());
}

// The window follows the switch through the change signals; the end of a
// session clears what the switch showed and says so once for each value.
TEST_F(TessamScreenSwitch, TheEndOfASessionClearsTheSwitchAndSaysSo) {
    // Counts change signals and not values, so a signal sent twice, or sent for a value that did
    // not change, shows up.
    struct Heard {
        int switching = 0;
        int requested = 0;
        int asked = 0;
    };
    // Listens for the length of one session's end and checks that nothing of the switch is left,
    // whichever role the session had.
    auto end = [&] {
        Heard heard;
        const QMetaObject::Connection connections[] = {
            QObject::connect(&t(), &Tessam::screenSwitchingChanged, [&] { ++heard.switching; }),
            QObject::connect(&t(), &Tessam::peerRequestedScreenChanged, [&] { ++heard.requested; }),
            QObject::connect(&t(), &Tessam::askedForScreenChanged, [&] { ++heard.asked; }),
        };
        t().disconnect(QString::fromUtf8(Tessam::stoppedReason));
        rig.pump();
        // The lambdas refer to the local counters, so they must be disconnected before this
        // function returns and the counters are gone.
        for (const auto& connection : connections) QObject::disconnect(connection);
        EXPECT_FALSE(t().screenSwitching());
        EXPECT_FALSE(t().peerRequestedScreen());
        EXPECT_FALSE(t().askedForScreen());
        EXPECT_FALSE(t().pendingScreenOffer());
        return heard;
    };

    // A guest the host asked, its own offer out.
    auto link = guest();
    deliver(link, PacketKind::screenRequest, "");
    t().offerMyScreen();
    // The values have to be set first, otherwise the signals counted below would have nothing to
    // announce.
    ASSERT_TRUE(t().peerRequestedScreen() && t().screenSwitching() && t().pendingScreenOffer());
    Heard heard = end();
    EXPECT_EQ(heard.switching, 1);
    EXPECT_EQ(heard.requested, 1);
    // This guest had not asked for a screen, so that value does not change and its signal must
    // stay silent.
    EXPECT_EQ(heard.asked, 0);

    // A host that asked for the guest's screen.
    link = host();
    t().requestOtherScreen();
    ASSERT_TRUE(t().askedForScreen());
    heard = end();
    EXPECT_EQ(heard.switching, 0);
    EXPECT_EQ(heard.requested, 0);
    EXPECT_EQ(heard.asked, 1);
}

// A recording of the session ends, and the peer learns it, before the roles change.
TEST_F(TessamScreenSwitch, ARecordingEndsBeforeTheRolesChange) {
    for (bool asHost : {false, true}) {
        SCOPED_TRACE(asHost ? "host" : "guest");
        ControllerRig local;
        auto link = asHost ? local.connectAsHost() : local.connectAsGuest();
        link->onPacket(scriptedPairing(std::vector<std::string>{"screen-switch-v1", "recording-v1"}));
        local.pump();
        if (asHost) local.screenCaptures.back()->finishStart();
        auto& tessam = *local.tessam;
        const auto id = Uuid::random().string();
        // The peer's request is left unanswered. A question still open has to be closed by the
        // swap too, not just a recording that is running.
        link->onPacket(textPacket(PacketKind::recordingRequest, id));
        local.pump();
        ASSERT_EQ(str(tessam.recordingRequestID()), id);

        // The two roles reach the swap differently: a host by receiving an offer, a guest by
        // making one.
        if (asHost) {
            link->onPacket(textPacket(PacketKind::screenOffer, Uuid::random().string()));
            local.pump();
        } else {
            tessam.offerMyScreen();
        }
        EXPECT_TRUE(tessam.recordingRequestID().isEmpty());
        // The full list is needed here, since sentOf() picks out one kind and would lose the order
        // between the stop and the swap.
        const auto& sent = link->sent;
        auto stop = std::find_if(sent.begin(), sent.end(), [](const Packet& p) {
            return p.kind == PacketKind::recordingStop;
        });
        auto swap = std::find_if(sent.begin(), sent.end(), [&](const Packet& p) {
            return p.kind == (asHost ? PacketKind::screenAccept : PacketKind::screenOffer);
        });
        ASSERT_NE(stop, sent.end());
        ASSERT_NE(swap, sent.end());
        EXPECT_EQ(std::string(stop->payload.text()), id);
        // Positions in the sending order are compared. As the link keeps that order, the peer
        // hears of the stop while the roles are still the old ones.
        EXPECT_LT(stop - sent.begin(), swap - sent.begin());
    }
}

// ---- Declines and requests ------------------------------------------------------

TEST_F(TessamScreenSwitch, WhatADeclineWithdraws) {
    enum class Payload { empty, ownToken, otherToken, notText };
    struct Case {
        const char* name;
        bool offering;
        Payload payload;
        bool withdrawn;  // the offer ends and the status says so
    };
    // An empty decline applies to whatever is open, and without an offer it still sets the status,
    // as it is also the answer to a request. A decline that names a token counts just for that
    // offer, so a late one cannot cancel its successor.
    const Case cases[] = {
        {"emptyWithAnOffer", true, Payload::empty, true},
        {"theOfferedToken", true, Payload::ownToken, true},
        {"anotherToken", true, Payload::otherToken, false},
        {"notTextWithAnOffer", true, Payload::notText, false},
        {"emptyWithoutAnOffer", false, Payload::empty, true},
        {"aTokenWithoutAnOffer", false, Payload::otherToken, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig local;
        auto link = local.connectAsGuest();
        link->onPacket(scriptedPairing());
        local.pump();
        auto& tessam = *local.tessam;
        if (c.offering) tessam.offerMyScreen();
        // Empty when nothing was offered. The case that sends this side's own token therefore has
        // to be one with an offer.
        const auto token = tessam.pendingScreenOffer();
        const auto status = tessam.status();
        Bytes payload;
        if (c.payload == Payload::ownToken) payload = textBytes(*token);
        if (c.payload == Payload::otherToken) payload = textBytes(Uuid::random().string());
        // These two bytes are not valid UTF-8. They must not be read as an empty text, which would
        // withdraw the offer.
        if (c.payload == Payload::notText) payload = Bytes{0xFF, 0xFE};
        link->onPacket(bytesPacket(PacketKind::screenDecline, payload));
        local.pump();
        if (c.withdrawn) {
            EXPECT_FALSE(tessam.pendingScreenOffer());
            EXPECT_FALSE(tessam.screenSwitching());
            EXPECT_EQ(str(tessam.status()), unchanged);
        } else {
            // A decline that does not match leaves everything as it was, including the status the
            // user is reading.
            EXPECT_EQ(tessam.pendingScreenOffer(), token);
            EXPECT_EQ(tessam.screenSwitching(), c.offering);
            EXPECT_EQ(tessam.status(), status);
        }
    }
}

TEST_F(TessamScreenSwitch, TheHostAsksAndTheGuestDecides) {
    auto link = guest();
    deliver(link, PacketKind::screenRequest, "");
    EXPECT_TRUE(t().peerRequestedScreen());
    EXPECT_TRUE(t().settings());
    EXPECT_EQ(str(t().status()),
              "La otra persona pide ver tu pantalla. Solo se mostrará si pulsas Mostrar mi pantalla.");
    // Only this user starts an offer.
    EXPECT_TRUE(link->sentOf(PacketKind::screenOffer).empty());
    t().declineScreenRequest();
    EXPECT_FALSE(t().peerRequestedScreen());
    auto declines = link->sentOf(PacketKind::screenDecline);
    ASSERT_EQ(declines.size(), 1u);
    // There is no offer whose token could be named, so the refusal goes out empty; the host takes
    // an empty decline as the answer to its request.
    EXPECT_TRUE(declines[0].payload.empty());

    // A request on a host, or from a peer that cannot switch, is dropped.
    for (bool asHost : {true, false}) {
        ControllerRig local;
        auto other = asHost ? local.connectAsHost() : local.connectAsGuest();
        // One thing is wrong at a time: the host's peer can switch, and the guest's peer cannot.
        // Each refusal is thus tied to a single reason.
        other->onPacket(scriptedPairing(asHost ? Tessam::capabilities() : std::vector<std::string>{"quality-v1"}));
        local.pump();
        const auto status = local.tessam->status();
        other->onPacket(textPacket(PacketKind::screenRequest, ""));
        local.pump();
        EXPECT_FALSE(local.tessam->peerRequestedScreen()) << asHost;
        EXPECT_EQ(local.tessam->status(), status) << asHost;
    }
}

TEST_F(TessamScreenSwitch, TheHostThatAskedHearsTheRefusal) {
    auto link = host();
    t().requestOtherScreen();
    ASSERT_TRUE(t().askedForScreen());
    // The other end of the refusal above: the empty decline clears the host's question and leaves
    // it sharing as before.
    deliver(link, PacketKind::screenDecline, "");
    EXPECT_FALSE(t().askedForScreen());
    EXPECT_EQ(str(t().status()), unchanged);
    EXPECT_EQ(t().role(), Tessam::Role::host);
}

// ---- The guest's offer is taken -------------------------------------------------

TEST_F(TessamScreenSwitch, TheGuestStartsSharingOnlyWhenItsOwnOfferIsTaken) {
    auto link = guest();
    const auto epoch = Uuid::random().string();
    // Control is granted first, so that the release sent at the swap has an epoch to carry.
    deliver(link, PacketKind::controlGranted, epoch);
    deliver(link, PacketKind::screenRequest, "");
    t().selectQuality(CaptureQuality::fluid);  // unconfirmed when the roles change
    ASSERT_TRUE(t().qualityBusy());
    // Puts a picture on show. Without one, the later check that the swap removes it would hold
    // from the start.
    rig.receivers.back()->onImage(VideoFrame::allocate(4, 4));
    rig.pump();
    ASSERT_TRUE(t().hasImage());
    t().offerMyScreen();
    const auto token = offered(link);

    // A well-formed accept with a foreign token. Nobody may bring this side to share with an
    // identifier it did not offer, so the role stays and no capture is made.
    deliver(link, PacketKind::screenAccept, Uuid::random().string());
    EXPECT_EQ(t().role(), Tessam::Role::guest);
    EXPECT_TRUE(rig.screenCaptures.empty());

    // From here on the checks go through everything that belonged to the guest role: the offer,
    // the peer's request, the open quality change, the control grant and the picture.
    deliver(link, PacketKind::screenAccept, token);
    EXPECT_EQ(t().role(), Tessam::Role::host);
    EXPECT_FALSE(t().pendingScreenOffer());
    EXPECT_FALSE(t().screenSwitching());
    EXPECT_FALSE(t().peerRequestedScreen());
    EXPECT_FALSE(t().qualityBusy());
    EXPECT_TRUE(t().controlEpoch().isEmpty());
    EXPECT_FALSE(t().hasImage());
    EXPECT_EQ(rig.receivers.back()->resets, 1);
    // Whatever this side held on the former host goes up under the old epoch.
    auto inputs = link->sentOf(PacketKind::input);
    ASSERT_EQ(inputs.size(), 1u);
    auto release = RemoteInput::decode(inputs[0].payload.view());
    ASSERT_TRUE(release);
    EXPECT_EQ(release->action, RemoteInput::Action::releaseAll);
    EXPECT_EQ(release->epoch, epoch);

    // Its capture of the offered display starts and is announced.
    ASSERT_EQ(rig.screenCaptures.size(), 1u);
    auto& capture = *rig.screenCaptures.back();
    EXPECT_EQ(capture.startedDisplay, t().capturedDisplay());
    // The role changes with the accept, but the sharing status and the notice are checked after
    // the capture has really started.
    capture.finishStart();
    EXPECT_EQ(str(t().status()), sharing);
    EXPECT_TRUE(t().sharingNotice()->panel());
    EXPECT_EQ(link->sentOf(PacketKind::qualityState).size(), 1u);
    // The earlier quality request is forgotten: its time-out says nothing.
    rig.advance(11);
    EXPECT_EQ(str(t().status()), sharing);

    // A second accept, or one on a host, changes nothing.
    deliver(link, PacketKind::screenAccept, token);
    EXPECT_EQ(rig.screenCaptures.size(), 1u);
}

// ---- The host hands over -----------------------------------------------------------

TEST_F(TessamScreenSwitch, TheHostTakesAWellFormedOfferAtOnce) {
    auto link = host();
    // Leaves a question of this host open, so that the offer can be seen to settle it.
    t().requestOtherScreen();
    auto& capture = *rig.screenCaptures.back();
    // Compared with a count taken beforehand, as the injector may have been told to revoke while
    // the session was set up.
    const int revokes = rig.injector->revokes;
    ASSERT_TRUE(t().sharingNotice()->panel());
    const auto token = Uuid::random().string();
    deliver(link, PacketKind::screenOffer, token);

    // Taking the offer gives up what the host role held: the peer's control is revoked at the
    // injector and announced to the peer, and the capture is stopped once.
    EXPECT_EQ(rig.injector->revokes, revokes + 1);
    EXPECT_EQ(link->sentOf(PacketKind::controlRevoked).size(), 1u);
    EXPECT_EQ(capture.stops, 1);
    EXPECT_FALSE(t().screenSource());
    EXPECT_FALSE(t().activeQuality());
    EXPECT_EQ(t().role(), Tessam::Role::guest);
    EXPECT_FALSE(t().sharingNotice()->panel());
    EXPECT_EQ(rig.receivers.back()->resets, 1);
    auto accepts = link->sentOf(PacketKind::screenAccept);
    ASSERT_EQ(accepts.size(), 1u);
    // The accept repeats the offer's token, which is what the guest compares before it starts to
    // share.
    EXPECT_EQ(std::string(accepts[0].payload.text()), token);
    EXPECT_FALSE(t().askedForScreen());
    EXPECT_FALSE(t().screenSwitching());
    EXPECT_FALSE(t().settings());
    EXPECT_EQ(str(t().status()), viewing);

    // The picture now comes from the peer.
    link->onPacket(media(PacketKind::video));
    rig.pump();
    EXPECT_EQ(count(rig.receivers.back()->received, PacketKind::video), 1u);
}

TEST_F(TessamScreenSwitch, TheStoppedCaptureOfTheFormerHostNoLongerSpeaks) {
    auto link = host();
    auto& capture = *rig.screenCaptures.back();
    deliver(link, PacketKind::screenOffer, Uuid::random().string());
    ASSERT_EQ(t().role(), Tessam::Role::guest);
    // Taken after the swap, so that any later change can come from nothing but the stopped
    // capture.
    const auto stats = t().captureStats();

    capture.onCaptureStatus("Capturado: 1 fotograma");
    // The old capture object still holds its callbacks. A late error from it must not end a
    // session in which this side is now the viewer.
    capture.onError("la pantalla se desconectó");
    rig.pump();
    EXPECT_TRUE(t().connected());
    EXPECT_EQ(t().captureStats(), stats);
}

TEST_F(TessamScreenSwitch, OffersTheHostDoesNotTake) {
    struct Case {
        const char* name;
        std::vector<std::string> features;
        Bytes payload;
    };
    // The third payload has 36 bytes, the length of an identifier's text, so its length alone does
    // not give it away. The last one is well formed and is refused purely for what the peer
    // announced.
    const Case cases[] = {
        {"notAnIdentifier", Tessam::capabilities(), textBytes("pantalla")},
        {"empty", Tessam::capabilities(), {}},
        {"notText", Tessam::capabilities(), Bytes(36, 0xFF)},
        {"peerWithoutSwitching", {"quality-v1"}, textBytes(Uuid::random().string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig local;
        auto link = local.connectAsHost();
        link->onPacket(scriptedPairing(c.features));
        local.pump();
        local.screenCaptures.back()->finishStart();
        link->onPacket(bytesPacket(PacketKind::screenOffer, c.payload));
        local.pump();
        EXPECT_EQ(local.tessam->role(), Tessam::Role::host);
        EXPECT_FALSE(local.tessam->screenSwitching());
        // A refused offer leaves no trace: the capture runs on, the role stays and no accept goes
        // out.
        EXPECT_EQ(local.screenCaptures.back()->stops, 0);
        EXPECT_TRUE(link->sentOf(PacketKind::screenAccept).empty());
    }
}

// The host's hand-over is under way until its capture has stopped: a
// decline or a capture error meanwhile must not reopen it.
TEST_F(TessamScreenSwitch, NothingInterruptsTheHostsHandOver) {
    auto link = host();
    auto& capture = *rig.screenCaptures.back();
    // Keeps the hand-over open between the offer and the accept, the stretch in which the
    // interruptions below arrive.
    capture.holdStop = true;
    const auto token = Uuid::random().string();
    deliver(link, PacketKind::screenOffer, token);
    ASSERT_TRUE(t().screenSwitching());

    deliver(link, PacketKind::screenDecline, "");
    EXPECT_TRUE(t().screenSwitching());
    EXPECT_NE(str(t().status()), unchanged);
    capture.onError("la pantalla ya no está");
    rig.pump();
    EXPECT_TRUE(t().connected());
    // Carries another token. If it took the place of the first, the accept at the end would name
    // the wrong offer, and the check on the token would show it.
    deliver(link, PacketKind::screenOffer, Uuid::random().string());  // a second swap at once
    // Nor may this side ask for the other screen while it is already on its way to showing it.
    t().requestOtherScreen();
    EXPECT_TRUE(link->sentOf(PacketKind::screenRequest).empty());

    // The accept waits for this moment, so the peer is not told to start before this side's
    // capture has stopped. One stop and one accept remain, whatever came in between.
    capture.finishStop();
    auto accepts = link->sentOf(PacketKind::screenAccept);
    ASSERT_EQ(accepts.size(), 1u);
    EXPECT_EQ(std::string(accepts[0].payload.text()), token);
    EXPECT_EQ(capture.stops, 1);
    EXPECT_EQ(t().role(), Tessam::Role::guest);
    EXPECT_EQ(str(t().status()), viewing);
}

TEST_F(TessamScreenSwitch, ASessionEndingDuringTheHandOverEndsIt) {
    auto link = host();
    auto& capture = *rig.screenCaptures.back();
    capture.holdStop = true;
    deliver(link, PacketKind::screenOffer, Uuid::random().string());
    t().disconnect(QString::fromUtf8(Tessam::stoppedReason));
    rig.pump();
    EXPECT_FALSE(t().screenSwitching());
    // Taken after the session's end and before the capture reports its stop. The late report
    // belongs to a session that is over, so it must neither send an accept nor write over this
    // text.
    const auto status = t().status();
    capture.finishStop();
    EXPECT_TRUE(link->sentOf(PacketKind::screenAccept).empty());
    EXPECT_EQ(t().status(), status);
    EXPECT_EQ(str(t().lastSessionEvent()), Tessam::stoppedReason);
}

TEST_F(TessamScreenSwitch, AQualityChangeRunningAtTheHandOverIsForgotten) {
    auto link = host();
    auto& capture = *rig.screenCaptures.back();
    // Leaves the quality change unfinished, so that it is still running when the roles swap.
    capture.holdQuality = true;
    t().selectQuality(CaptureQuality::fluid);
    ASSERT_TRUE(t().qualityBusy());
    deliver(link, PacketKind::screenOffer, Uuid::random().string());
    EXPECT_FALSE(t().qualityBusy());
    // Counted before the held change completes. The completion then comes too late: the quality
    // stays sharp, not fluid, and the peer gets no further state.
    const auto states = link->sentOf(PacketKind::qualityState).size();
    capture.finishQuality();
    EXPECT_EQ(t().captureQuality(), CaptureQuality::sharp);
    EXPECT_FALSE(t().activeQuality());
    EXPECT_EQ(str(t().status()), viewing);
    EXPECT_EQ(link->sentOf(PacketKind::qualityState).size(), states);
}

TEST_F(TessamScreenSwitch, TheWindowsScriptsOfferThisScreenThroughTheController) {
    auto link = guest();
    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("Tessam"), engine.newQObject(&t()));
    // An object without a parent that is handed to the engine would belong to its garbage
    // collector. The rig owns this controller, so ownership has to stay on the C++ side or it
    // could be deleted twice.
    QQmlEngine::setObjectOwnership(&t(), QQmlEngine::CppOwnership);
    // Calls the method by name, as a script would. This fails if the method is no longer exposed
    // to Qt's meta-object system, which a direct C++ call would not notice.
    const auto result = engine.evaluate(QStringLiteral("Tessam.offerMyScreen()"));
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    EXPECT_EQ(link->sentOf(PacketKind::screenOffer).size(), 1u);
}

// ---- Two controllers ----------------------------------------------------------------

// Two controllers whose scripted links hand each packet to the other side.
class LinkedComputers : public ::testing::Test {
protected:
    // The first relay lets the two sides finish introducing themselves; the second passes on what
    // the host sends once its capture has started.
    void SetUp() override {
        hostLink = hostRig.connectAsHost();
        guestLink = guestRig.connectAsGuest();
        relay();
        hostRig.screenCaptures.back()->finishStart();
        relay();
    }
    // Passes what each side sent to the other until both are quiet.
    void relay() {
        // A round in which neither side had anything to pass ends the loop. The limit turns two
        // sides that keep answering each other into a failure instead of a test that hangs.
        for (int round = 0; round < 50; ++round) {
            const bool moved = pass(*hostLink, hostSent, *guestLink, guestRig);
            // pass() stands before `moved` on purpose: with the operands the other way round, a
            // packet from the host would short-circuit the expression and the guest's packets
            // would not be passed in that round.
            if (!(pass(*guestLink, guestSent, *hostLink, hostRig) || moved)) return;
        }
        ADD_FAILURE() << "the two sides never went quiet";
    }
    // `passed` is a position in the sender's list, which is not emptied. Nothing is delivered
    // twice, and the tests can still look up what was sent.
    static bool pass(FakeLanLink& from, std::size_t& passed, FakeLanLink& to, ControllerRig& receiver) {
        const bool moved = passed < from.sent.size();
        while (passed < from.sent.size()) {
            // A copy, because handling the packet may make the sender's list grow and move its
            // elements.
            const Packet packet = from.sent[passed++];
            to.onPacket(packet);
        }
        receiver.pump();
        return moved;
    }
    Tessam& h() { return *hostRig.tessam; }
    Tessam& g() { return *guestRig.tessam; }

    ControllerRig hostRig{"11111111-1111-4111-8111-111111111111"};
    ControllerRig guestRig{"22222222-2222-4222-8222-222222222222"};
    std::shared_ptr<FakeLanLink> hostLink, guestLink;
    std::size_t hostSent = 0, guestSent = 0;
};

TEST_F(LinkedComputers, TheSidesSwapWhoSharesAndBackAgain) {
    ASSERT_TRUE(g().peerCanSwitchScreen());
    ASSERT_TRUE(h().peerCanSwitchScreen());
    ASSERT_TRUE(h().sharingNotice()->panel());

    // One relay carries the whole exchange: the offer to the host, its accept back, and whatever
    // follows from either.
    g().offerMyScreen();
    relay();
    EXPECT_EQ(h().role(), Tessam::Role::guest);
    EXPECT_EQ(g().role(), Tessam::Role::host);
    EXPECT_FALSE(h().sharingNotice()->panel());
    ASSERT_EQ(guestRig.screenCaptures.size(), 1u);
    // The new host's capture has to be started by hand too; the sharing notice and status are
    // checked after that.
    guestRig.screenCaptures.back()->finishStart();
    relay();
    EXPECT_TRUE(g().sharingNotice()->panel());
    EXPECT_EQ(str(g().status()), sharing);
    EXPECT_EQ(str(h().status()), viewing);

    // The picture flows the other way now.
    guestRig.screenCaptures.back()->onPacket(media(PacketKind::video));
    relay();
    EXPECT_EQ(count(hostRig.receivers.back()->received, PacketKind::video), 1u);
    // A quality chosen on the former host is asked of the new one.
    h().selectQuality(CaptureQuality::balanced);
    EXPECT_TRUE(h().qualityBusy());
    relay();
    EXPECT_EQ(guestRig.screenCaptures.back()->qualities, std::vector<CaptureQuality>{CaptureQuality::balanced});
    EXPECT_FALSE(h().qualityBusy());
    EXPECT_EQ(h().captureQuality(), CaptureQuality::balanced);

    // And back: the roles are where they started.
    h().offerMyScreen();
    relay();
    EXPECT_EQ(h().role(), Tessam::Role::host);
    EXPECT_EQ(g().role(), Tessam::Role::guest);
    // Sharing again makes a second capture instead of reviving the first, which was stopped at the
    // hand-over. The last element is therefore the one to start.
    ASSERT_EQ(hostRig.screenCaptures.size(), 2u);
    hostRig.screenCaptures.back()->finishStart();
    relay();
    EXPECT_TRUE(h().sharingNotice()->panel());
    EXPECT_FALSE(g().sharingNotice()->panel());
    // The side that shared in between has stopped its capture exactly once, and the picture sent
    // next reaches its receiver again.
    EXPECT_EQ(guestRig.screenCaptures.back()->stops, 1);
    hostRig.screenCaptures.back()->onPacket(media(PacketKind::video));
    relay();
    EXPECT_EQ(count(guestRig.receivers.back()->received, PacketKind::video), 1u);
}

}  // namespace
}  // namespace tessam
