/*
 * Drives one InternetLink at a time, as host or as guest, against peers whose descriptions the
 * test supplies and an in-memory rendezvous that records the requests it gets. A test first
 * prepares the room with an offer, relay servers or a refusal, because the link sends requests as
 * soon as it has what they need. It then starts the link, feeds it local descriptions or moves the
 * virtual clock, and compares the recorded requests, the remote descriptions the peers received
 * and the events reported. The fixture shares its sealer with the test, which can therefore open
 * what the link sealed and seal what it will read.
 */
#include <gtest/gtest.h>

#include "internet/internet_session.h"
#include "internet/scripted_peers.h"

namespace tessam::test {
namespace {

using Events = InternetLinkRecorder::Events;

// A link on scripted peers meeting the in-process rendezvous room.
class ScriptedRoom : public InternetRoomFixture {
protected:
    // Starting leads to peers being made but to no publish: the host holds that back until the
    // lanes have their descriptions, which describeHost supplies.
    void startHost(InternetLinkSettings hostSettings = {}) {
        makeHost(peers.factory(), std::move(hostSettings));
        host.link->start();
        host.settle();
    }
    // An offer the guest should find must be in the room before this call, because the guest polls
    // once on starting and does not ask again.
    void startGuest(InternetLinkSettings guestSettings = {}) {
        makeGuest(peers.factory(), std::move(guestSettings));
        guest.link->start();
        guest.settle();
    }
    // The host's descriptions are complete: it publishes.
    void describeHost() {
        peers.describeAll("host");
        host.settle();
    }
    // Builds a full set in the room's name, whose texts carry the lane ("remote-video" for video),
    // so a test can tell that a description reached the right peer. It serves as offer or answer
    // alike; the purpose is fixed when it is sealed.
    LaneDescriptions offerOf(const Uuid& generation) const {
        LaneDescriptions set(generation, room.hostID, {});
        for (auto lane : allRTCLanes) {
            set.descriptions[std::string(rawValue(lane))] = ScriptedPeers::sdp("remote-" + std::string(rawValue(lane)));
        }
        return set;
    }
    // Keeps overwriting its result while walking the record, so the latest match wins. The result
    // is empty when the operation was not requested, so dereference it only where the request is
    // certain.
    std::optional<FakeRendezvous::Request> lastRequest(const std::string& operation) {
        std::optional<FakeRendezvous::Request> found;
        for (auto& request : rendezvous->requests())
            if (request.operation == operation) found = request;
        return found;
    }
    long count(const std::string& operation) {
        auto names = rendezvous->operations();
        return std::count(names.begin(), names.end(), operation);
    }

    ScriptedPeers peers;
};

// ---------------------------------------------------------------- host

TEST_F(ScriptedRoom, HostPublishesItsSealedOfferSharesTheLinkAndPolls) {
    startHost();
    // One peer per lane: main, video, program, voice and files.
    EXPECT_EQ(peers.made().size(), 5u);
    for (auto& peer : peers.made()) {
        EXPECT_TRUE(peer->offerer);
        EXPECT_EQ(peer->starts, 1);
    }
    EXPECT_TRUE(rendezvous->requests().empty());  // nothing before the descriptions are known
    describeHost();

    EXPECT_EQ(rendezvous->operations(), (std::vector<std::string>{"publish", "poll-owner"}));
    auto publish = *lastRequest("publish");
    EXPECT_EQ(publish.token, secrets.ownerToken);
    // An offer is sealed without a generation, as the guest cannot know it before opening the
    // offer. An answer is sealed with the generation of the offer it replies to.
    auto offer = sealer->open(publish.fields.at("offer"), "offer", std::nullopt);
    // The generation travels twice, as a plain field and inside the sealed offer, and the two must
    // agree.
    EXPECT_EQ(offer.generation.string(), publish.fields.at("generation"));
    EXPECT_EQ(offer.descriptions.at("video"), ScriptedPeers::sdp("host-video"));
    EXPECT_EQ(lastRequest("poll-owner")->token, secrets.ownerToken);
    auto events = host->events();
    EXPECT_EQ(events.invitations, std::vector<std::string>{room.linkText});
    EXPECT_EQ(events.statuses, (std::vector<std::string>{InternetLink::preparingRoutes, InternetLink::reachable}));
}

TEST_F(ScriptedRoom, AnUnknownRoomIsCreatedWithThePilotKeyAndBothTokens) {
    // The last argument makes the room unknown to the service. The replacement has to come before
    // startHost, which builds the link that will talk to it.
    rendezvous = std::make_shared<FakeRendezvous>(room, secrets, false);
    startHost();
    describeHost();
    EXPECT_EQ(rendezvous->operations(), (std::vector<std::string>{"publish", "create", "poll-owner"}));
    auto create = *lastRequest("create");
    EXPECT_EQ(create.token, secrets.pilotKey);
    EXPECT_EQ(create.fields.at("ownerToken"), secrets.ownerToken);
    EXPECT_EQ(create.fields.at("guestToken"), room.guestToken);
    // The create carries the very text the failed publish did, so the attempt goes on with the
    // same offer and generation.
    EXPECT_EQ(create.fields.at("offer"), lastRequest("publish")->fields.at("offer"));
    EXPECT_EQ(host->events().invitations, std::vector<std::string>{room.linkText});
    EXPECT_TRUE(host->events().hasStatus(InternetLink::reachable));
}

// One refused request and the text the host must close with. A status of 0 stands for a service
// that cannot be reached, and roomKnown is false where the host has to get past publish to create.
struct Refusal {
    const char* name;
    bool roomKnown;
    const char* operation;
    int status;
    const char* reason;
};

class ServiceRefusals : public ScriptedRoom, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ServiceRefusals, EachRefusalEndsTheAttemptWithItsText) {
    const auto& refusal = GetParam();
    rendezvous = std::make_shared<FakeRendezvous>(room, secrets, refusal.roomKnown);
    rendezvous->refuse(refusal.operation, refusal.status);
    startHost();
    describeHost();
    EXPECT_EQ(host->waitForClosed(), refusal.reason);
    // A refused create must not lead to another one, or a 404 could keep the host asking for ever.
    EXPECT_LE(count("create"), 1);
    // The link is shared only once the offer is stored.
    EXPECT_EQ(host->events().invitations.empty(), std::string(refusal.operation) != "poll-owner");
    for (auto& peer : peers.made()) EXPECT_EQ(peer->closes, 1);
}

// A 404 to the poll ends the attempt; it does not send the host back to create the room.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ServiceRefusals,
    ::testing::Values(Refusal{"publish403", true, "publish", 403, InternetLink::serviceRefusedKey},
                      Refusal{"publish409", true, "publish", 409, InternetLink::invitationInUse},
                      Refusal{"publish503", true, "publish", 503, InternetLink::serviceNotConfigured},
                      Refusal{"publish500", true, "publish", 500, InternetLink::serviceUnreachable},
                      Refusal{"publishUnreachable", true, "publish", 0, InternetLink::serviceUnreachable},
                      Refusal{"create404", false, "create", 404, InternetLink::serviceUnreachable},
                      Refusal{"create409", false, "create", 409, InternetLink::invitationInUse},
                      Refusal{"poll404", true, "poll-owner", 404, InternetLink::serviceUnreachable},
                      Refusal{"poll403", true, "poll-owner", 403, InternetLink::serviceRefusedKey}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedRoom, TheHostPollsEverySecondUntilClosedAndThenNoMore) {
    startHost();
    describeHost();
    EXPECT_EQ(count("poll-owner"), 1);
    // The two steps bracket the interval: nothing at 0.99 s, the second poll by 1.01 s.
    host.advance(0.99);
    EXPECT_EQ(count("poll-owner"), 1);
    host.advance(0.02);
    EXPECT_EQ(count("poll-owner"), 2);
    host.advance(100);  // a host has no route deadline: it waits as long as it is up
    // The clock stands at 0.99 + 0.02 + 100 = 101.01 s, and polls at 0, 1, 2 and so on up to 101 s
    // make 102.
    EXPECT_EQ(count("poll-owner"), 102);
    EXPECT_TRUE(host->events().closedReasons.empty());
    host.link->close();
    EXPECT_EQ(host->waitForClosed(), SessionLink::closedByOwnerReason);
    host.advance(10);
    EXPECT_EQ(count("poll-owner"), 102);
    EXPECT_EQ(host->events().closedReasons.size(), 1u);
    // Closing must also cancel the timers, not just ignore them when they fire.
    EXPECT_EQ(host.scheduler->pending(), 0);
}

TEST_F(ScriptedRoom, TheAnswerOfThisAttemptReachesEveryPeerAndPollingEnds) {
    startHost();
    describeHost();
    // The host opens an answer with the generation of its own attempt, so the test reads that back
    // from the request instead of choosing one.
    auto generation = *Uuid::parse(lastRequest("publish")->fields.at("generation"));
    rendezvous->setAnswer(sealer->seal(offerOf(generation), "answer", generation));
    // The first poll found nothing; this second brings the next one, which finds the answer.
    host.advance(1);
    for (auto lane : allRTCLanes) {
        auto remotes = peers[lane].remotes;
        ASSERT_EQ(remotes.size(), 1u);
        EXPECT_EQ(remotes.front().first, ScriptedPeers::sdp("remote-" + std::string(rawValue(lane))));
        EXPECT_EQ(remotes.front().second, "answer");
    }
    host.advance(5);
    EXPECT_EQ(count("poll-owner"), 2);
}

TEST_F(ScriptedRoom, AnAnswerSealedForAnotherAttemptEndsTheCall) {
    startHost();
    describeHost();
    const auto other = Uuid::random();
    // This answer is consistent in itself, with the same generation inside and in the seal, but it
    // is not the generation the host published. The host gives up instead of polling on for a
    // better one.
    rendezvous->setAnswer(sealer->seal(offerOf(other), "answer", other));
    host.advance(1);
    EXPECT_EQ(host->waitForClosed(), InternetLink::serviceUnreachable);
    for (auto lane : allRTCLanes) EXPECT_TRUE(peers[lane].remotes.empty());
}

TEST_F(ScriptedRoom, DescriptionsAreSentOnceWithTheLatestOfEachLane) {
    startHost();
    // Until the set is complete a newer description replaces the older one of its lane, so
    // "second" wins over "first".
    peers[RTCLane::main].onDescription(ScriptedPeers::sdp("first"), "offer");
    peers[RTCLane::main].onDescription(ScriptedPeers::sdp("second"), "offer");
    for (auto lane : {RTCLane::video, RTCLane::program, RTCLane::voice}) {
        peers[lane].onDescription(ScriptedPeers::sdp("x"), "offer");
    }
    host.settle();
    EXPECT_TRUE(rendezvous->requests().empty());
    // The files lane completes the set, which fixes what is published. The "third" that follows
    // comes too late to change it or to cause a second publish.
    peers[RTCLane::files].onDescription(ScriptedPeers::sdp("x"), "offer");
    peers[RTCLane::main].onDescription(ScriptedPeers::sdp("third"), "offer");
    host.settle();
    EXPECT_EQ(count("publish"), 1);
    auto offer = sealer->open(lastRequest("publish")->fields.at("offer"), "offer", std::nullopt);
    EXPECT_EQ(offer.descriptions.at("main"), ScriptedPeers::sdp("second"));
}

TEST_F(ScriptedRoom, ALocalDescriptionWithoutFingerprintIsNeverSent) {
    startHost();
    for (auto lane : allRTCLanes) {
        // The voice text lacks an a=fingerprint line. One such lane is enough to hold back the
        // whole set, although the other four are fine.
        peers[lane].onDescription(lane == RTCLane::voice ? "v=0\r\na=mid:0\r\n" : ScriptedPeers::sdp("x"), "offer");
    }
    EXPECT_EQ(host->waitForClosed(), InternetLink::invalidDescription);
    EXPECT_TRUE(rendezvous->requests().empty());
}

// ---------------------------------------------------------------- guest

TEST_F(ScriptedRoom, TheGuestAppliesTheOfferAndAnswersWithinTheHostsAttempt) {
    const auto hostGeneration = Uuid::random();
    rendezvous->setOffer(sealer->seal(offerOf(hostGeneration), "offer", std::nullopt));
    startGuest();
    EXPECT_EQ(rendezvous->operations(), std::vector<std::string>{"poll-guest"});
    EXPECT_EQ(lastRequest("poll-guest")->token, room.guestToken);
    for (auto lane : allRTCLanes) {
        EXPECT_FALSE(peers[lane].offerer);
        ASSERT_EQ(peers[lane].remotes.size(), 1u);
        EXPECT_EQ(peers[lane].remotes.front().second, "offer");
    }
    peers.describeAll("guest");
    guest.settle();
    auto answer = lastRequest("answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->token, room.guestToken);
    // The guest answers with the host's generation, not one of its own; without it the host could
    // not match the answer to its attempt.
    EXPECT_EQ(answer->fields.at("generation"), hostGeneration.string());
    auto set = sealer->open(answer->fields.at("answer"), "answer", hostGeneration);
    EXPECT_EQ(set.hostID, room.hostID);
    EXPECT_EQ(set.descriptions.at("files"), ScriptedPeers::sdp("guest-files"));
    EXPECT_TRUE(guest->events().closedReasons.empty());
}

struct MissingOffer {
    const char* name;
    std::optional<std::string> stored;  // what the room holds
    int refused;                        // the status "poll-guest" is refused with, 0 for none
    const char* reason;
};

class GuestWithoutOffer : public ScriptedRoom, public ::testing::WithParamInterface<MissingOffer> {};

TEST_P(GuestWithoutOffer, TheGuestDoesNotRetry) {
    rendezvous->setOffer(GetParam().stored);
    // The check matters because refusing with 0 would mean an unreachable service, not the absence
    // of a refusal.
    if (GetParam().refused) rendezvous->refuse("poll-guest", GetParam().refused);
    startGuest();
    EXPECT_EQ(guest->waitForClosed(), GetParam().reason);
    // Five seconds would be enough for five polls of a host, yet the guest must still have made
    // just one.
    guest.advance(5);
    EXPECT_EQ(rendezvous->operations(), std::vector<std::string>{"poll-guest"});
}

INSTANTIATE_TEST_SUITE_P(
    Offers, GuestWithoutOffer,
    ::testing::Values(MissingOffer{"noneStored", std::nullopt, 0, InternetLink::serviceUnreachable},
                      MissingOffer{"notSealed", std::string("{}"), 0, InternetLink::serviceUnreachable},
                      MissingOffer{"refused409", std::nullopt, 409, InternetLink::invitationInUse}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedRoom, AnOfferSealedAsAnAnswerIsRefused) {
    const auto generation = Uuid::random();
    // Room, lanes and descriptions are right and only the purpose differs, so the refusal comes
    // from the seal. This keeps an answer from being replayed as an offer.
    rendezvous->setOffer(sealer->seal(offerOf(generation), "answer", generation));
    startGuest();
    EXPECT_EQ(guest->waitForClosed(), InternetLink::serviceUnreachable);
    for (auto lane : allRTCLanes) EXPECT_TRUE(peers[lane].remotes.empty());
}

// ---------------------------------------------------------------- relay

struct Relay {
    const char* name;
    bool host;
    std::optional<std::vector<std::string>> servers;
    int refused;
};

class RelayRequest : public ScriptedRoom, public ::testing::WithParamInterface<Relay> {};

TEST_P(RelayRequest, RelaySettingsComeFirstOrTheAttemptEndsBeforeAnyPeer) {
    const auto& relay = GetParam();
    rendezvous->setRelay(relay.servers);
    if (relay.refused) rendezvous->refuse(relay.host ? "relay-host" : "relay-guest", relay.refused);
    // Gives the guest something to find once it has its relay; the host cases do not use it.
    rendezvous->setOffer(sealer->seal(offerOf(Uuid::random()), "offer", std::nullopt));
    auto linkSettings = settings("Ana");
    linkSettings.requestRelay = true;
    linkSettings.relayOnly = true;
    linkSettings.iceServers = {"stun:stun.example.org:3478"};
    relay.host ? startHost(linkSettings) : startGuest(linkSettings);
    auto& side = relay.host ? host : guest;

    auto first = rendezvous->requests().front();
    EXPECT_EQ(first.operation, relay.host ? "relay-host" : "relay-guest");
    EXPECT_EQ(first.token, relay.host ? secrets.pilotKey : room.guestToken);
    EXPECT_TRUE(first.fields.empty());
    EXPECT_EQ(side->events().statuses.front(), InternetLink::checkingRelay);
    // Without relay settings the attempt ends before a peer exists, instead of going on with the
    // link's own servers.
    if (!relay.servers || relay.refused) {
        EXPECT_EQ(side->waitForClosed(), InternetLink::relayUnavailable);
        EXPECT_TRUE(peers.made().empty());
        return;
    }
    ASSERT_EQ(peers.made().size(), 5u);
    // The configured servers keep their place and those of the relay are appended, so the order is
    // part of what is compared.
    auto expected = linkSettings.iceServers;
    expected.insert(expected.end(), relay.servers->begin(), relay.servers->end());
    for (auto& peer : peers.made()) {
        EXPECT_EQ(peer->iceServers, expected);
        EXPECT_TRUE(peer->relayOnly);
    }
}

const std::vector<std::string> turn = {"turn:user:pass@relay.example.org:3478?transport=udp"};

// The refused cases still have servers stored, so the status alone must end the attempt.
INSTANTIATE_TEST_SUITE_P(Replies, RelayRequest,
                         ::testing::Values(Relay{"hostGetsRelay", true, turn, 0},
                                           Relay{"guestGetsRelay", false, turn, 0},
                                           Relay{"hostNoRelay", true, std::nullopt, 0},
                                           Relay{"guestNoRelay", false, std::nullopt, 0},
                                           Relay{"hostRefused", true, turn, 503},
                                           Relay{"guestRefused", false, turn, 500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam::test
