/*
 * Runs a host link and a guest link against each other in one process and checks what each side's
 * recorder saw. `meet` brings the pair to open control lanes through the fake rendezvous, and
 * `connect` goes on through the guest's request and the host's approval. The tests start from one
 * of these two states, then look at the handshake, the transport of packets, the coding of sound
 * or the ending. The links work in the background while their clocks stand still between calls to
 * `advance`, so a test waits for recorded events before it reads them.
 */
#include <gtest/gtest.h>

#include "internet/internet_session.h"
#include "internet/opus_test_sound.h"

namespace tessam::test {
namespace {

using Events = InternetLinkRecorder::Events;

// Two links that meet through the rendezvous room over real peer connections on loopback.
class InternetCall : public InternetRoomFixture {
protected:
    // Host publishes, guest answers, the host's next look finds the answer,
    // and the control lanes open.
    void meet() {
        makeHost();
        host.link->start();
        // An early close ends this wait as well, so a host that has already ended does not keep
        // the test waiting for an invitation.
        ASSERT_TRUE(host->waitFor([](const Events& e) { return !e.invitations.empty() || !e.closedReasons.empty(); }));
        makeGuest();
        guest.link->start();
        // Looks into the rendezvous itself, not the guest's events. If the clock moved before the
        // answer was stored, the host's poll would find nothing, and its clock would not bring on
        // another poll by itself.
        ASSERT_TRUE(waitUntil([&] { return rendezvous->storedAnswer().has_value(); }));
        host.advance(1);  // the next poll finds the answer
        ASSERT_TRUE(host->waitForSecure());
        ASSERT_TRUE(guest->waitForSecure());
    }
    // Carries `meet` on to an approved call. The host approves after the guest's request has been
    // recorded, and both sides must report the approval before a test goes on.
    void connect() {
        // A failed ASSERT returns only from the helper it stands in, so the wrapper is needed to
        // stop here too when `meet` fails.
        ASSERT_NO_FATAL_FAILURE(meet());
        ASSERT_TRUE(host->waitForRequest());
        host.link->approve();
        ASSERT_TRUE(host->waitForApproved());
        ASSERT_TRUE(guest->waitForApproved());
    }
    // For conditions that the recorders do not report. It looks up to 2,000 times with 10 ms of
    // real sleep after each miss, so it gives up after roughly 20 seconds.
    static bool waitUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 2'000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The last report of each list decides, since a lane's status may change while the call comes
    // up. The lists are checked for emptiness first because `back()` on an empty vector is
    // undefined.
    static bool lanesSettled(const Events& e) {
        return !e.fileStatuses.empty() && e.fileStatuses.back() && !e.voiceStatuses.empty() &&
               e.voiceStatuses.back() == InternetLink::voiceSeparate;
    }
};

TEST_F(InternetCall, HostPublishesGuestAnswersAndTheCallIsApproved) {
    ASSERT_NO_FATAL_FAILURE(connect());
    auto hostEvents = host->events();
    // Comparing whole lists also fails on a second invitation, which a search for the link text
    // would let through.
    EXPECT_EQ(hostEvents.invitations, std::vector<std::string>{room.linkText});
    EXPECT_TRUE(hostEvents.hasStatus(InternetLink::preparingRoutes));
    EXPECT_TRUE(hostEvents.hasStatus(InternetLink::reachable));
    EXPECT_TRUE(hostEvents.hasStatus(InternetLink::directRoute));
    EXPECT_EQ(hostEvents.requests, std::vector<std::string>{"Bruno"});
    EXPECT_EQ(hostEvents.secureReady, 1);

    // The guest hands on the host's `accepted` first, then reports approval.
    auto guestEvents = guest->events();
    auto accepted = guestEvents.packetsOf(PacketKind::accepted);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted.front().payload.text(), room.hostID);
    auto order = guestEvents.order;
    auto packetAt = std::find(order.begin(), order.end(), "packet");
    // `find` gives the first position of each entry. A missing "packet" yields `end()`, which is
    // not less than anything in the list, so the check fails in that case too.
    EXPECT_LT(packetAt, std::find(order.begin(), order.end(), "approved"));

    // The answer went back sealed for the host's attempt and names the host.
    auto answered = rendezvous->requests();
    auto answer = std::find_if(answered.begin(), answered.end(), [](const auto& r) { return r.operation == "answer"; });
    ASSERT_NE(answer, answered.end());
    auto offer = std::find_if(answered.begin(), answered.end(), [](const auto& r) { return r.operation == "publish"; });
    ASSERT_NE(offer, answered.end());
    // The fake sealer can read back what it sealed. That lets the test compare the generation
    // inside the sealed answer with the plain field on the offer, and then the two plain fields
    // with each other.
    auto answerSet = FakeSealer::read(answer->fields.at("answer"));
    EXPECT_EQ(answerSet.hostID, room.hostID);
    EXPECT_EQ(answerSet.generation.string(), offer->fields.at("generation"));
    EXPECT_EQ(answer->fields.at("generation"), offer->fields.at("generation"));

    // Every lane opens: files become usable and voice gets its own route on both sides.
    EXPECT_TRUE(host->waitFor(lanesSettled));
    EXPECT_TRUE(guest->waitFor(lanesSettled));
}

TEST_F(InternetCall, PacketsOfEveryLaneCrossWholeAndControlsAndFilesInOrder) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(host->waitFor(lanesSettled));
    ASSERT_TRUE(guest->waitFor(lanesSettled));

    // Within the caps: the file queue holds 32 behind the one in flight.
    constexpr int count = 33;
    for (int i = 0; i < count; ++i) {
        host.link->send(Packet(PacketKind::input, i, SharedBytes::fromText("input " + std::to_string(i))));
        // Sizes run from 1,000 to 1,032 bytes, one more for each packet, so a lost or swapped
        // chunk shows up as a wrong size at its index below.
        Bytes chunk(1'000 + std::size_t(i), std::uint8_t(i));
        host.link->sendFile(Packet(PacketKind::fileChunk, i, SharedBytes(chunk)));
    }
    // The bytes repeat every 256 positions, so pieces of this large frame that were lost, cut
    // short or joined out of step would break the comparison with the original.
    Bytes frame(1'200'000);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::uint8_t(i * 7);
    host.link->send(Packet(PacketKind::video, 1.5, SharedBytes(frame)));

    ASSERT_TRUE(guest->waitForPackets(PacketKind::input, count));
    ASSERT_TRUE(guest->waitFor([](const Events& e) { return e.filePackets.size() >= count; }));
    ASSERT_TRUE(guest->waitForPackets(PacketKind::video, 1));
    // File packets are recorded in a list of their own, so their order is checked within the lane
    // and not against the inputs sent between them.
    auto events = guest->events();
    auto inputs = events.packetsOf(PacketKind::input);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(inputs[std::size_t(i)].payload.text(), "input " + std::to_string(i));
        EXPECT_EQ(events.filePackets[std::size_t(i)].payload.size(), 1'000u + std::size_t(i));
        EXPECT_EQ(events.filePackets[std::size_t(i)].pts, i);
    }
    auto video = events.packetsOf(PacketKind::video).front();
    EXPECT_EQ(video.payload, SharedBytes(frame));
    EXPECT_EQ(video.pts, 1.5);
}

TEST_F(InternetCall, SoundIsCodedForTheCrossingAndArrivesAsPcm) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(host->waitFor(lanesSettled));

    // 100 ms of each: ten voice frames of 10 ms and five programme frames of 20 ms.
    std::vector<float> samples(4'800 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * float(std::sin(double(i) / 40.0));
    const SharedBytes pcm(opustest::stereoPayload(samples));
    guest.link->send(Packet(PacketKind::voice, 10.0, pcm));
    guest.link->send(Packet(PacketKind::program, 20.0, pcm));

    // Waits for fewer packets than the ten and five that were coded, so the test does not depend
    // on every sound frame arriving.
    ASSERT_TRUE(host->waitForPackets(PacketKind::voice, 3));
    ASSERT_TRUE(host->waitForPackets(PacketKind::program, 2));
    auto events = host->events();
    // 480 frames of two 4-byte floats make 3,840 bytes. Voice therefore arrives as stereo PCM like
    // the programme, whose 960 frames make 7,680.
    for (const auto& packet : events.packetsOf(PacketKind::voice)) EXPECT_EQ(packet.payload.size(), 480u * 8);
    for (const auto& packet : events.packetsOf(PacketKind::program)) EXPECT_EQ(packet.payload.size(), 960u * 8);
    EXPECT_TRUE(events.packetsOf(PacketKind::opusVoice).empty());
}

// Who ends the call, and what each side reads.
struct Ending {
    const char* name;
    bool approveFirst;
    bool hostCloses;
    // With any other kind the guest sends that packet and neither side is closed by the test, so
    // `hostCloses` is not read.
    PacketKind guestSends;  // heartbeat: nothing
    const char* hostReason;
    const char* guestReason;
};

class InternetCallEnding : public InternetCall, public ::testing::WithParamInterface<Ending> {};

TEST_P(InternetCallEnding, EachSideEndsOnceWithItsReason) {
    const auto& ending = GetParam();
    if (ending.approveFirst) {
        ASSERT_NO_FATAL_FAILURE(connect());
    } else {
        ASSERT_NO_FATAL_FAILURE(meet());
        ASSERT_TRUE(host->waitForRequest());
    }
    if (ending.guestSends != PacketKind::heartbeat) {
        guest.link->send(Packet(ending.guestSends));
    } else {
        (ending.hostCloses ? host : guest).link->close();
    }
    EXPECT_EQ(host->waitForClosed(), ending.hostReason);
    EXPECT_EQ(guest->waitForClosed(), ending.guestReason);

    // Both sides have ended by now, and one may never have been closed by its owner. Closing and
    // approving once more must add no event. `settle` runs what these calls posted before the
    // events are read.
    for (auto* side : {&host, &guest}) {
        side->link->close();
        side->link->approve();
        side->settle();
        auto events = side->recorder->events();
        EXPECT_EQ(events.closedReasons.size(), 1u);
        EXPECT_EQ(events.afterClosed, 0);
        // The reason reaches onStatus first, then onClosedReason, once.
        ASSERT_GE(events.order.size(), 2u);
        EXPECT_EQ(events.order.back(), "closedReason");
        EXPECT_EQ(events.statuses.back(), events.closedReasons.front());
    }
}

// A side that closes reads its own reason, and the other reads a lost connection, whether or not
// the call was approved. A goodbye differs: the host learns that the peer ended the call, while
// the guest, which never called `close`, reads a lost connection.
INSTANTIATE_TEST_SUITE_P(
    Endings, InternetCallEnding,
    ::testing::Values(
        Ending{"hostRefuses", false, true, PacketKind::heartbeat, SessionLink::closedByOwnerReason,
               InternetLink::connectionLost},
        Ending{"guestGivesUpWaiting", false, false, PacketKind::heartbeat, InternetLink::connectionLost,
               SessionLink::closedByOwnerReason},
        Ending{"hostEnds", true, true, PacketKind::heartbeat, SessionLink::closedByOwnerReason,
               InternetLink::connectionLost},
        Ending{"guestEnds", true, false, PacketKind::heartbeat, InternetLink::connectionLost,
               SessionLink::closedByOwnerReason},
        Ending{"guestSaysGoodbye", true, false, PacketKind::goodbye, InternetLink::peerEnded,
               InternetLink::connectionLost}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam::test
