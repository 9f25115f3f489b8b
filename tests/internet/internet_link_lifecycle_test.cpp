/*
 * Drives a single InternetLink, as host or as guest, through start, approval, deadlines, sending
 * and close, with scripted peers in place of real connections. A test starts one side, opens
 * lanes, delivers packets or moves the clock, then reads the recorder's events and the packets the
 * peers took. Results are read after settle, advance or waitForClosed, and new tests need to keep
 * that order. The helpers build on each other: approvedHost starts the host, opens lanes, delivers
 * a hello and approves.
 */
#include <gtest/gtest.h>

#include "internet/internet_session.h"
#include "internet/opus_test_sound.h"
#include "internet/scripted_peers.h"
#include "media/h264_video_packet.h"

namespace tessam::test {
namespace {

using Events = InternetLinkRecorder::Events;

// The defaults give an empty packet stamped 0, enough for tests where only the kind matters.
Packet packetOf(PacketKind kind, std::string_view payload = {}, double pts = 0) {
    return Packet(kind, pts, SharedBytes::fromText(payload));
}

// One link on scripted peers whose lanes the test opens, fails and feeds.
class ScriptedLink : public InternetRoomFixture {
protected:
    void startHost() {
        makeHost(peers.factory());
        host.link->start();
        host.settle();
    }
    // The sealed offer is put in the rendezvous before the guest starts, so a guest test needs no
    // running host.
    void startGuest() {
        rendezvous->setOffer(sealer->seal(remoteSet(), "offer", std::nullopt));
        makeGuest(peers.factory());
        guest.link->start();
        guest.settle();
    }
    // Builds one description for each lane in allRTCLanes, keyed by the lane's raw value, under
    // the room's host ID so that it passes for the host's own set. The random Uuid makes the set
    // different on each call.
    LaneDescriptions remoteSet() const {
        LaneDescriptions set(Uuid::random(), room.hostID, {});
        for (auto lane : allRTCLanes) set.descriptions[std::string(rawValue(lane))] = ScriptedPeers::sdp("remote");
        return set;
    }
    // Opens the lanes in the order listed and settles once at the end, so the link may see several
    // open before its results are read.
    void open(InternetSide& side, std::initializer_list<RTCLane> lanes) {
        for (auto lane : lanes) peers.open(lane);
        side.settle();
    }
    // A host whose guest asked in and was accepted, with the given lanes open.
    void approvedHost(std::initializer_list<RTCLane> lanes = {RTCLane::main, RTCLane::video, RTCLane::program,
                                                              RTCLane::voice, RTCLane::files}) {
        startHost();
        open(host, lanes);
        // The hello has to arrive before approve is called, because an approval with no guest
        // asking is ignored.
        peers.deliver(RTCLane::main, packetOf(PacketKind::hello, "Bruno"));
        host.settle();
        host.link->approve();
        host.settle();
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a host that was never
        // approved.
        ASSERT_EQ(host->events().approved, 1);
    }
    // Reads the packets a peer accepted, so a refused send does not appear here. Tests that must
    // show nothing was even tried look at attempts instead.
    std::vector<Packet> sentOn(RTCLane lane, PacketKind kind) {
        std::vector<Packet> found;
        for (auto& packet : peers[lane].packets())
            if (packet.kind == kind) found.push_back(packet);
        return found;
    }

    ScriptedPeers peers;
};

// ---------------------------------------------------------------- start and close

TEST_F(ScriptedLink, CloseBeforeStartReportsOnceWithoutAnyPeer) {
    makeHost(peers.factory());
    // The second close and the late start must add nothing: the status and the closing reason each
    // appear once, in that order and with the same text, and the rendezvous is never contacted.
    host.link->close();
    host.link->close();
    host.link->start();
    EXPECT_EQ(host->waitForClosed(), SessionLink::closedByOwnerReason);
    host.settle();
    auto events = host->events();
    EXPECT_EQ(events.order, (std::vector<std::string>{"status", "closedReason"}));
    EXPECT_EQ(events.statuses, std::vector<std::string>{SessionLink::closedByOwnerReason});
    EXPECT_TRUE(peers.made().empty());
    EXPECT_TRUE(rendezvous->requests().empty());
}

TEST_F(ScriptedLink, StartTwiceMakesOneSetOfPeers) {
    startHost();
    host.link->start();
    host.settle();
    EXPECT_EQ(peers.made().size(), 5u);
    // Peers are made in the order of allRTCLanes, which the test for a failing peer below relies
    // on when it counts those already made.
    std::vector<RTCLane> order;
    for (auto& peer : peers.made()) order.push_back(peer->lane);
    EXPECT_EQ(order, std::vector<RTCLane>(std::begin(allRTCLanes), std::end(allRTCLanes)));
}

// Two peers already exist when the program lane fails, and each must be closed exactly once. The
// preparingRoutes status must not appear, since the attempt ends before it gets that far.
TEST_F(ScriptedLink, APeerThatCannotBeMadeEndsTheAttemptAndClosesThoseMade) {
    peers.failOn = RTCLane::program;
    startHost();
    EXPECT_EQ(host->waitForClosed(), InternetLink::transportUnavailable);
    ASSERT_EQ(peers.made().size(), 2u);
    for (auto& peer : peers.made()) EXPECT_EQ(peer->closes, 1);
    EXPECT_FALSE(host->events().hasStatus(InternetLink::preparingRoutes));
}

TEST_F(ScriptedLink, NothingIsReportedAfterTheClosingReason) {
    ASSERT_NO_FATAL_FAILURE(approvedHost());
    host.link->close();
    ASSERT_TRUE(host->waitForClosed());
    // Late words from the peers and late calls change nothing.
    peers.deliver(RTCLane::main, packetOf(PacketKind::input, "late"));
    // The callbacks are called directly on peers that are already closed, as a notice still on its
    // way would do, so the link itself has to ignore them.
    peers[RTCLane::voice].onFailure("x");
    peers[RTCLane::main].onRoute(true);
    peers.open(RTCLane::files);
    host.link->approve();
    host.link->send(packetOf(PacketKind::input));
    // 200 seconds is beyond both the 90 and the 120 second deadlines tested below, so a timer left
    // armed by close would show up as an event.
    host.advance(200);
    EXPECT_EQ(host->events().afterClosed, 0);
    for (auto& peer : peers.made()) EXPECT_EQ(peer->closes, 1);
}

// This is the exception to the silence after the closing reason: the backpressure callback still
// fires, once.
TEST_F(ScriptedLink, DiscardingPendingVideoStillAsksForAKeyframeAfterTheEnd) {
    startHost();
    host.link->close();
    ASSERT_TRUE(host->waitForClosed());
    host.link->discardPendingProgramVideo();
    host.settle();
    EXPECT_EQ(host->events().backpressure, 1);
}

// ---------------------------------------------------------------- approval

TEST_F(ScriptedLink, ApproveDoesNothingOnAGuestBeforeAHelloOrASecondTime) {
    startHost();
    open(host, {RTCLane::main});
    host.link->approve();
    host.settle();
    EXPECT_EQ(host->events().approved, 0);
    peers.deliver(RTCLane::main, packetOf(PacketKind::hello, "Bruno"));
    host.settle();
    // The two calls come with no settle between them, so the second must be ignored even when it
    // follows at once. Just one accepted packet may leave, and it carries the host ID.
    host.link->approve();
    host.link->approve();
    host.settle();
    EXPECT_EQ(host->events().approved, 1);
    auto accepted = sentOn(RTCLane::main, PacketKind::accepted);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted.front().payload.text(), room.hostID);
}

// On a guest approve has no effect, whereas opening the main lane makes it send its hello, once
// and with its name as the payload.
TEST_F(ScriptedLink, AGuestNeverApprovesItself) {
    startGuest();
    open(guest, {RTCLane::main});
    guest.link->approve();
    guest.settle();
    EXPECT_EQ(guest->events().approved, 0);
    auto hello = sentOn(RTCLane::main, PacketKind::hello);
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello.front().payload.text(), "Bruno");
}

TEST_F(ScriptedLink, TheGuestSendsItsNameCutToEightyCharacters) {
    rendezvous->setOffer(sealer->seal(remoteSet(), "offer", std::nullopt));
    std::string longName;
    // Each ñ is two bytes in UTF-8, so the name is 90 characters and 180 bytes. Cutting at 80
    // characters leaves 160 bytes; a cut at 80 bytes would fail the size check below.
    for (int i = 0; i < 90; ++i) longName += "\xC3\xB1";  // ñ
    guest.adopt(InternetLink::createGuest(room, settings(longName), guest.environment(peers.factory())));
    guest.link->start();
    guest.settle();
    open(guest, {RTCLane::main});
    auto hello = sentOn(RTCLane::main, PacketKind::hello);
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello.front().payload.size(), 160u);
}

// With just the main lane open, approval reports files as unavailable and voice as shared. Opening
// their lanes later adds a second report to each.
TEST_F(ScriptedLink, FilesAndVoiceReportTheirRouteAtApprovalAndWhenTheyOpenLater) {
    ASSERT_NO_FATAL_FAILURE(approvedHost({RTCLane::main}));
    auto events = host->events();
    EXPECT_EQ(events.fileStatuses, std::vector<bool>{false});
    EXPECT_EQ(events.voiceStatuses, std::vector<std::string>{InternetLink::voiceSharedUntilOpen});
    open(host, {RTCLane::voice, RTCLane::files});
    events = host->events();
    EXPECT_EQ(events.fileStatuses, (std::vector<bool>{false, true}));
    EXPECT_EQ(events.voiceStatuses,
              (std::vector<std::string>{InternetLink::voiceSharedUntilOpen, InternetLink::voiceSeparate}));
    // The approval must be announced before the first file status, so a listener hears of the call
    // before it hears of the call's lanes.
    EXPECT_LT(std::find(events.order.begin(), events.order.end(), "approved"),
              std::find(events.order.begin(), events.order.end(), "fileStatus"));
}

struct Route {
    const char* name;
    RTCLane lane;
    bool relayed;
    // Empty means that the route of this lane must add no status at all.
    std::optional<std::string> status;
};

// ScriptedLink is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class RouteReports : public ScriptedLink, public ::testing::WithParamInterface<Route> {};

TEST_P(RouteReports, OnlyTheControlLanesRouteIsReported) {
    startHost();
    // Starting reports statuses of its own, so the test counts from here and does not expect an
    // empty list.
    const auto before = host->events().statuses.size();
    peers[GetParam().lane].onRoute(GetParam().relayed);
    host.settle();
    auto statuses = host->events().statuses;
    if (GetParam().status) {
        ASSERT_EQ(statuses.size(), before + 1);
        EXPECT_EQ(statuses.back(), *GetParam().status);
    } else {
        EXPECT_EQ(statuses.size(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Lanes, RouteReports,
                         ::testing::Values(Route{"direct", RTCLane::main, false, InternetLink::directRoute},
                                           Route{"relayed", RTCLane::main, true, InternetLink::relayedRoute},
                                           Route{"videoSaysNothing", RTCLane::video, true, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- deadlines

struct Deadline {
    const char* name;
    bool host;
    bool openMain;
    double quietUntil;  // seconds after start with the link still up
    // Null means that the side must still be up when the time has passed.
    const char* reason;
};

class Deadlines : public ScriptedLink, public ::testing::WithParamInterface<Deadline> {};

// Checks just before and just after the limit. For 90 seconds the clock stops at 89.99 with the
// link still up, then at 90.02, where it must have closed for the given reason.
TEST_P(Deadlines, EachSideGivesUpOnItsOwnClock) {
    const auto& deadline = GetParam();
    deadline.host ? startHost() : startGuest();
    auto& side = deadline.host ? host : guest;
    if (deadline.openMain) open(side, {RTCLane::main});
    side.advance(deadline.quietUntil - 0.01);
    EXPECT_TRUE(side->events().closedReasons.empty());
    side.advance(0.03);
    if (deadline.reason) {
        EXPECT_EQ(side->waitForClosed(), deadline.reason);
    } else {
        EXPECT_TRUE(side->events().closedReasons.empty());
    }
}

// A guest with no route gives up at 90 seconds, but once its main lane is open it lasts until 120
// and ends with notAccepted, so opening that lane lifts the route deadline. A host without a guest
// is still waiting after 200 seconds.
INSTANTIATE_TEST_SUITE_P(
    Sides, Deadlines,
    ::testing::Values(Deadline{"guestFindsNoRoute", false, false, 90, InternetLink::noRoute},
                      Deadline{"hostWaitsForAGuest", true, false, 200, nullptr},
                      Deadline{"guestWithARouteWaitsForApproval", false, true, 120, InternetLink::notAccepted},
                      Deadline{"hostUserDoesNotAnswer", true, true, 120, InternetLink::notAccepted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedLink, ApprovalInTimeDisarmsTheApprovalDeadline) {
    ASSERT_NO_FATAL_FAILURE(approvedHost());
    // Keep the guest talking so silence does not end the call first.
    for (int i = 0; i < 70; ++i) {
        host.advance(2);
        peers.deliver(RTCLane::main, packetOf(PacketKind::heartbeat));
    }
    host.settle();
    EXPECT_TRUE(host->events().closedReasons.empty());
}

// ---------------------------------------------------------------- sending

TEST_F(ScriptedLink, NothingIsSentBeforeApprovalAndFilesOnlyOnTheirLane) {
    startHost();
    open(host, {RTCLane::main, RTCLane::video});
    host.link->send(packetOf(PacketKind::input));
    host.link->sendFile(packetOf(PacketKind::fileOffer));
    host.settle();
    EXPECT_TRUE(peers[RTCLane::main].packets().empty());
    peers.deliver(RTCLane::main, packetOf(PacketKind::hello, "Bruno"));
    host.settle();
    host.link->approve();
    // The call is now approved, but the files lane was never opened. The offer must not be tried
    // there, and the missing lane must not end the call.
    host.link->sendFile(packetOf(PacketKind::fileOffer));
    host.settle();
    // Looks at attempts because packets would also be empty if the link had tried and been
    // refused.
    EXPECT_TRUE(peers[RTCLane::files].attempts.empty());
    EXPECT_TRUE(host->events().closedReasons.empty());
}

TEST_F(ScriptedLink, ARefusedControlIsTriedAgainAtTheNextTickWithTheLanesLimit) {
    ASSERT_NO_FATAL_FAILURE(approvedHost());
    auto& main = peers[RTCLane::main];
    main.locked([&] { main.accepting = false; });
    host.link->send(packetOf(PacketKind::input, "again"));
    // Settling while the peer still refuses makes the first try happen and fail. Without it the
    // send might meet an accepting peer, and the retry would go untested.
    host.settle();
    main.locked([&] { main.accepting = true; });
    host.advance(0.02);
    auto inputs = sentOn(RTCLane::main, PacketKind::input);
    // Exactly one copy may arrive: the refused packet is kept for the next tick and is not queued
    // a second time.
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs.front().payload.text(), "again");
    main.locked([&] {
        EXPECT_EQ(main.limits.back(), InternetLink::sendLimit);
        EXPECT_EQ(main.labels.back(), "control");
    });
    host.link->sendFile(packetOf(PacketKind::fileOffer));
    host.settle();
    auto& files = peers[RTCLane::files];
    // The files lane is sent with its own limit, separate from the one checked for the control
    // lane above.
    files.locked([&] { EXPECT_EQ(files.limits.back(), InternetLink::fileSendLimit); });
}

// Frame 0 is refused and stays pending, while frames 1 to 4 wait behind it. Frame 5 is plain and
// finds the queue full, so the waiting frames and frame 5 are dropped and a keyframe is asked for
// once. Frame 6 is plain and is dropped too; frame 7 is a keyframe and restarts the video, which
// leaves the stamps 0 and 7.
TEST_F(ScriptedLink, FourWaitingH264FramesAndAFifthPlainFrameAreDroppedUntilAKeyframe) {
    ASSERT_NO_FATAL_FAILURE(approvedHost());
    auto& video = peers[RTCLane::video];
    video.locked([&] { video.accepting = false; });  // nothing leaves: frames wait
    // All frames share the same picture bytes; only the time stamp and the keyframe flag differ.
    // The result of make is dereferenced unchecked, so the bytes must stay acceptable to it.
    auto frame = [](double pts, bool keyframe) {
        const Bytes sample = {0, 0, 0, 2, 0x65, 0x88}, sps = {0x67, 0x42, 0, 0x1f}, pps = {0x68, 0xce, 0x3c, 0x80};
        return Packet(PacketKind::video, pts, SharedBytes(*H264VideoPacket::make(sample, sps, pps, keyframe, 64, 64)));
    };
    for (int i = 0; i < 5; ++i) host.link->send(frame(i, i == 0));  // one pending, four waiting
    host.link->send(frame(5, false));
    host.settle();
    EXPECT_EQ(host->events().backpressure, 1);
    video.locked([&] { video.accepting = true; });
    host.link->send(frame(6, false));
    host.link->send(frame(7, true));
    host.advance(0.1);
    std::vector<double> stamps;
    for (auto& packet : sentOn(RTCLane::video, PacketKind::video)) stamps.push_back(packet.pts);
    EXPECT_EQ(stamps, (std::vector<double>{0, 7}));  // the refused one, then video resumes at the keyframe
}

TEST_F(ScriptedLink, VoiceTakesTheProgrammeLaneUntilItsOwnOpens) {
    ASSERT_NO_FATAL_FAILURE(approvedHost({RTCLane::main, RTCLane::program}));
    // 480 sample pairs fill one coded frame, so these 960 pairs come out as two opusVoice packets.
    std::vector<float> samples(480 * 2 * 2, 0.2f);
    host.link->send(Packet(PacketKind::voice, 1.0, SharedBytes(opustest::stereoPayload(samples))));
    host.settle();
    EXPECT_EQ(sentOn(RTCLane::program, PacketKind::opusVoice).size(), 2u);
    open(host, {RTCLane::voice});
    host.link->send(Packet(PacketKind::voice, 1.02, SharedBytes(opustest::stereoPayload(samples))));
    host.settle();
    EXPECT_EQ(sentOn(RTCLane::voice, PacketKind::opusVoice).size(), 2u);
    // The programme lane still has only its first two packets, so voice moves over to its own lane
    // and is not sent on both.
    EXPECT_EQ(sentOn(RTCLane::program, PacketKind::opusVoice).size(), 2u);
}

// Seven bytes cannot be a whole number of four-byte float samples. A packet that cannot be coded
// closes the link with its own reason and is not silently skipped.
TEST_F(ScriptedLink, SoundThatCannotBeCodedEndsTheCall) {
    ASSERT_NO_FATAL_FAILURE(approvedHost());
    host.link->send(Packet(PacketKind::program, 0, SharedBytes(Bytes(7))));
    EXPECT_EQ(host->waitForClosed(), InternetLink::audioEncodingFailed);
}

TEST_F(ScriptedLink, TooShortASoundForAFrameSendsNothingYet) {
    ASSERT_NO_FATAL_FAILURE(approvedHost());
    // 100 sample pairs are fewer than the 480 of one frame, so there is nothing to code yet.
    // Unlike the malformed packet above, this is no error and the call stays up.
    std::vector<float> samples(100 * 2, 0.2f);
    host.link->send(Packet(PacketKind::program, 0, SharedBytes(opustest::stereoPayload(samples))));
    host.settle();
    EXPECT_TRUE(peers[RTCLane::program].attempts.empty());
    EXPECT_TRUE(host->events().closedReasons.empty());
}

}  // namespace
}  // namespace tessam::test
