/*
 * Connects offering and answering peers inside one process and checks how channels open, carry
 * messages, refuse bad input and close. PeerPair serves the tests that want two connected sides,
 * with options to alter what passes between them; tests that carry the descriptions by hand use
 * two LoggedPeers. Calls go in through start, setRemote, send and close, and what the peers report
 * comes back in a PeerLog. That log fills while the test runs on, so a test waits with waitFor or
 * waitOpen before reading it, and sleeps for a moment before asserting that something did not
 * happen.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "rtc/patterned.h"
#include "rtc/peer_pair.h"
#include "rtc/session_description.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;
using test::LoggedPeer;
using test::PeerLog;
using test::PeerPair;

// The one failure text expected both when a fingerprint does not match and when the other side
// closes.
constexpr const char* routeLost = "No se pudo mantener la ruta de Internet.";

// Changes one hex digit of the certificate fingerprint, so the description still reads well but
// names a certificate that the peer does not hold.
std::string flipFingerprintDigit(std::string sdp) {
    auto at = sdp.find("a=fingerprint:sha-256 ");
    EXPECT_NE(at, std::string::npos);
    // The searched text is 22 characters long, so this is the first digit after it.
    char& digit = sdp[at + 22];
    // The digit has to change whatever it was: 'A' becomes 'B' and anything else becomes 'A', so
    // "3F" turns into "AF".
    digit = digit == 'A' ? 'B' : 'A';
    return sdp;
}

class RTCPeerTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite creates a peer.
    static void SetUpTestSuite() { test::useLoopback(); }
};

TEST_F(RTCPeerTest, AllFiveLanesOpenAndCarryMessagesWholeBothWays) {
    std::vector<std::unique_ptr<PeerPair>> pairs;
    // All pairs exist before the first is waited for, so the lanes are set up side by side and
    // must not disturb each other.
    for (auto lane : allRTCLanes) pairs.push_back(std::make_unique<PeerPair>(lane));
    for (auto& pair : pairs) {
        const std::string label(channelLabel(pair->offerer->lane()));
        ASSERT_TRUE(pair->offerer.waitOpen()) << label;
        ASSERT_TRUE(pair->answerer.waitOpen()) << label;
        EXPECT_EQ(pair->offerer.log().opened, std::vector<std::string>{label});
        EXPECT_EQ(pair->answerer.log().opened, std::vector<std::string>{label});
        // The route may be reported after the channel opens, so it gets a wait of its own.
        EXPECT_TRUE(pair->offerer.waitFor([](const PeerLog& l) { return !l.routes.empty(); }));
        EXPECT_TRUE(pair->answerer.waitFor([](const PeerLog& l) { return !l.routes.empty(); }));
        // One entry, false: the route was reported once, and as direct.
        EXPECT_EQ(pair->offerer.log().routes, std::vector<bool>{false});
    }

    // The smallest message, one byte more than 65,536, a large one, and the largest that a peer
    // accepts.
    const std::vector<std::size_t> sizes = {1, 65'537, 1'500'013, 2'000'013};
    for (auto& pair : pairs) {
        const auto lane = pair->offerer->lane();
        const bool reliable = laneReliability(lane).policy == rtc::ChannelReliability::Policy::reliable;
        // Audio lanes give up after their lifetime; on loopback small messages still arrive.
        const std::vector<std::size_t> mine = reliable ? sizes : std::vector<std::size_t>{1, 65'537};
        for (std::size_t i = 0; i < mine.size(); ++i) {
            // The seeds tell the directions apart: the offerer's third message has seed 2, the
            // answerer's third has 102.
            ASSERT_TRUE(pair->offerer.sendWhenRoom(test::patterned(mine[i], std::uint32_t(i))));
            ASSERT_TRUE(pair->answerer.sendWhenRoom(test::patterned(mine[i], std::uint32_t(100 + i))));
        }
        for (auto* side : {&pair->offerer, &pair->answerer}) {
            // Each side is checked against what the other one sent, so the offerer expects the
            // seeds from 100 up.
            const std::uint32_t seed = side == &pair->offerer ? 100 : 0;
            ASSERT_TRUE(side->waitFor([&](const PeerLog& l) { return l.messages.size() >= mine.size(); }, 60s))
                << rawValue(lane);
            auto log = side->log();
            ASSERT_EQ(log.messages.size(), mine.size());
            // Comparing by index also demands that messages arrive in the order they were sent.
            for (std::size_t i = 0; i < mine.size(); ++i) {
                EXPECT_EQ(log.messages[i].first, channelLabel(lane));
                EXPECT_TRUE(log.messages[i].second == test::patterned(mine[i], seed + std::uint32_t(i)))
                    << rawValue(lane) << " message of " << mine[i] << " bytes";
            }
            EXPECT_TRUE(log.failures.empty()) << rawValue(lane);
        }
    }
}

TEST_F(RTCPeerTest, MessagesAboveTheLargestOrEmptyAreRefused) {
    PeerPair pair(RTCLane::files);
    ASSERT_TRUE(pair.offerer.waitOpen());
    // One byte above the largest size; the last line of the test shows that 2,000,013 itself
    // passes and that the refusals left the channel usable.
    EXPECT_FALSE(pair.offerer.send(test::patterned(2'000'014, 1)));
    EXPECT_FALSE(pair.offerer.send(SharedBytes()));
    EXPECT_TRUE(pair.offerer.send(test::patterned(2'000'013, 1)));
}

TEST_F(RTCPeerTest, TheSendLimitIsComparedWithWhatIsStillBuffered) {
    PeerPair pair(RTCLane::video);
    ASSERT_TRUE(pair.offerer.waitOpen());
    // Idle: nothing buffered, so a limit of 0 refuses and 1 accepts.
    EXPECT_FALSE(pair.offerer.send(test::patterned(10, 1), 0));
    // The limit is held against the bytes already waiting, not against the new message: 0 is below
    // 1, so all 10 bytes are taken.
    EXPECT_TRUE(pair.offerer.send(test::patterned(10, 2), 1));
    // A large message counts until the peer acknowledges it, so a send right behind it is refused...
    ASSERT_TRUE(pair.offerer.sendWhenRoom(test::patterned(1'500'013, 3), 1));
    // This would be accepted only if fewer than 262,144 of the 1,500,013 bytes were still
    // unacknowledged.
    EXPECT_FALSE(pair.offerer.send(test::patterned(10, 4), 262'144));
    // ...and its draining is announced, after which a limit of one byte is enough again.
    EXPECT_TRUE(pair.offerer.waitFor([](const PeerLog& l) { return l.bufferedLow > 0; }));
    EXPECT_TRUE(pair.offerer.sendWhenRoom(test::patterned(10, 5), 1));
    // The sends with seeds 2, 3 and 5 were accepted and those with 1 and 4 refused, which leaves
    // three messages to arrive.
    EXPECT_TRUE(pair.answerer.waitFor([](const PeerLog& l) { return l.messages.size() == 3; }));
}

TEST_F(RTCPeerTest, AFingerprintThatDoesNotMatchNeverOpens) {
    struct Case {
        const char* why;
        bool tamperOffer;
    } cases[] = {{"answer names another certificate", false}, {"offer names another certificate", true}};
    for (const auto& c : cases) {
        PeerPair::Options options;
        (c.tamperOffer ? options.tamperOffer : options.tamperAnswer) = flipFingerprintDigit;
        PeerPair pair(RTCLane::main, options);
        // Only one description was altered, yet both sides have to give up, whichever of them
        // noticed the mismatch.
        for (auto* side : {&pair.offerer, &pair.answerer}) {
            EXPECT_TRUE(side->waitFor([](const PeerLog& l) { return !l.failures.empty(); })) << c.why;
        }
        // Leaves time for a second failure or a late opening to show up before the logs are
        // compared exactly.
        std::this_thread::sleep_for(200ms);
        for (auto* side : {&pair.offerer, &pair.answerer}) {
            auto log = side->log();
            EXPECT_EQ(log.failures, std::vector<std::string>{routeLost}) << c.why;
            EXPECT_TRUE(log.opened.empty()) << c.why;
            EXPECT_TRUE(log.messages.empty()) << c.why;
            EXPECT_TRUE(log.routes.empty()) << c.why;
            EXPECT_FALSE(side->send(test::patterned(1, 1))) << c.why;
        }
    }
}

TEST_F(RTCPeerTest, AChannelWithAnotherLabelIsRefused) {
    // The offerer opens the channel of the main lane while the answerer expects the one for video.
    PeerPair pair(RTCLane::main, {.answererLane = RTCLane::video});
    EXPECT_TRUE(pair.answerer.waitFor([](const PeerLog& l) { return !l.failures.empty(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pair.answerer.log().failures, std::vector<std::string>{"Canal inesperado."});
    EXPECT_TRUE(pair.answerer.log().opened.empty());
    // The offerer must not take the channel for open either, although the refusal is the
    // answerer's.
    EXPECT_TRUE(pair.offerer.log().opened.empty());
    EXPECT_FALSE(pair.answerer.send(test::patterned(1, 1)));
}

TEST_F(RTCPeerTest, DescriptionsThatCannotBeUsedAreRefused) {
    struct Case {
        const char* why;
        bool toOfferer;
        std::string type;
        // Builds the text to deliver from the real offer, which exists only once the offerer has
        // gathered.
        std::function<std::string(const std::string& offer)> sdp;
    } cases[] = {
        {"not a description", false, "offer", [](const std::string&) { return std::string("hello"); }},
        {"an offer to the offerer", true, "offer", [](const std::string& offer) { return offer; }},
        {"an answer to the answerer", false, "answer", [](const std::string& offer) { return offer; }},
        {"an answer that leaves the DTLS role open", true, "answer", [](const std::string& offer) { return offer; }},
    };
    // Fresh peers for each case keep the failures apart. No forwarding is set, so a peer receives
    // only what the test hands it. The last case gives the offerer its own offer back as an
    // answer: an offer says actpass, which does not settle who starts the DTLS handshake.
    for (const auto& c : cases) {
        LoggedPeer offerer(true, RTCLane::main);
        LoggedPeer answerer(false, RTCLane::main);
        offerer->start();
        answerer->start();
        // Waited for in every case, even where the text or the target has nothing to do with the
        // offer.
        ASSERT_TRUE(offerer.waitFor([](const PeerLog& l) { return !l.descriptions.empty(); }));
        auto sdp = c.sdp(offerer.log().descriptions.front());
        auto& target = c.toOfferer ? offerer : answerer;
        target->setRemote(sdp, c.type);
        EXPECT_TRUE(target.waitFor([](const PeerLog& l) { return !l.failures.empty(); })) << c.why;
        EXPECT_EQ(target.log().failures, std::vector<std::string>{"Invitación de Internet no válida."}) << c.why;
    }
}

TEST_F(RTCPeerTest, OversizedDescriptionsAndOtherTypesAreIgnoredWithoutATrace) {
    LoggedPeer offerer(true, RTCLane::main);
    LoggedPeer answerer(false, RTCLane::main);
    // Only the answer is forwarded. The offer stays with the test, which decides in what form the
    // answerer sees it.
    answerer.forward = [&](std::string sdp, std::string type) { offerer->setRemote(sdp, type); };
    answerer->start();
    offerer->start();
    ASSERT_TRUE(offerer.waitFor([](const PeerLog& l) { return !l.descriptions.empty(); }));
    auto offer = offerer.log().descriptions.front();
    // Newlines at the end bring the offer to exactly the maximum without changing what it says, so
    // length alone decides.
    auto padded = offer + std::string(RTCPeer::maximumDescription - offer.size(), '\n');
    ASSERT_EQ(padded.size(), RTCPeer::maximumDescription);
    // The bound is exclusive: a description of exactly the maximum size is already dropped.
    answerer->setRemote(padded, "offer");
    answerer->setRemote(offer, "pranswer");
    // Types are compared with regard to case, so "Offer" is not "offer".
    answerer->setRemote(offer, "Offer");
    std::this_thread::sleep_for(500ms);
    auto log = answerer.log();
    EXPECT_TRUE(log.descriptions.empty());
    EXPECT_TRUE(log.failures.empty());
    // One byte shorter is read, and the peers connect.
    answerer->setRemote(padded.substr(0, padded.size() - 1), "offer");
    // Opening now also proves that the three ignored calls left the answerer waiting for its first
    // offer.
    EXPECT_TRUE(answerer.waitOpen());
    EXPECT_TRUE(offerer.waitOpen());
}

TEST_F(RTCPeerTest, TheOffersOwnDescriptionIsWellFormed) {
    LoggedPeer offerer(true, RTCLane::voice);
    offerer->start();
    ASSERT_TRUE(offerer.waitFor([](const PeerLog& l) { return !l.descriptions.empty(); }));
    auto read = rtc::SessionDescription::parse(offerer.log().descriptions.front());
    ASSERT_TRUE(read);
    // An offer leaves the choice of DTLS role to the answerer.
    EXPECT_EQ(read->setup, rtc::DtlsSetup::actpass);
    // The size announced to the other side is the one at which send starts to refuse anything
    // larger.
    EXPECT_EQ(read->maxMessageSize, 2'000'013u);
    EXPECT_EQ(read->sctpPort, 5000);
    ASSERT_FALSE(read->candidates.empty());
    EXPECT_EQ(read->candidates.front().address, "127.0.0.1");
}

TEST_F(RTCPeerTest, ClosingEitherSideEndsTheOtherAndNothingFollowsTheClose) {
    for (bool closeOfferer : {true, false}) {
        PeerPair pair(RTCLane::video);
        ASSERT_TRUE(pair.offerer.waitOpen());
        ASSERT_TRUE(pair.answerer.waitOpen());
        auto& closing = closeOfferer ? pair.offerer : pair.answerer;
        auto& other = closeOfferer ? pair.answerer : pair.offerer;
        // Traffic under way while the close happens.
        for (int i = 0; i < 3; ++i) other.send(test::patterned(500'000, 1));
        closing.close();
        EXPECT_TRUE(other.waitFor([](const PeerLog& l) { return !l.failures.empty(); }));
        // Exactly one failure, though the close met messages still on their way.
        EXPECT_EQ(other.log().failures, std::vector<std::string>{routeLost});
        // A connection that has failed carries nothing more, and says so.
        EXPECT_FALSE(other.send(test::patterned(1, 2)));
        EXPECT_FALSE(closing.send(test::patterned(1, 1)));
        std::this_thread::sleep_for(300ms);
        // The sleep before this gives stray callbacks their chance to run, so that a count of 0
        // means something.
        EXPECT_EQ(closing.log().afterClose, 0);
    }
}

// Closing at any moment of the set-up or of a transfer tears everything down
// on the network thread while its packets, timers and deliveries are under
// way; nothing may run after the close completes.
TEST_F(RTCPeerTest, ClosingAtAnyMomentLeavesNothingBehind) {
    enum class Moment { beforeStart, whileGathering, afterOffer, whileConnecting, duringTransfer };
    // Four rounds of five moments make 20 pairs. Even rounds close the offerer first, odd ones the
    // answerer.
    for (int round = 0; round < 4; ++round) {
        for (auto moment : {Moment::beforeStart, Moment::whileGathering, Moment::afterOffer, Moment::whileConnecting,
                            Moment::duringTransfer}) {
            LoggedPeer offerer(true, RTCLane::files);
            LoggedPeer answerer(false, RTCLane::files);
            // Set before start, so that no description is produced with nowhere to go.
            offerer.forward = [&](std::string sdp, std::string type) { answerer->setRemote(sdp, type); };
            answerer.forward = [&](std::string sdp, std::string type) { offerer->setRemote(sdp, type); };
            // With whileGathering no wait follows the start, so the close comes right behind it.
            if (moment != Moment::beforeStart) {
                answerer->start();
                offerer->start();
            }
            if (moment == Moment::afterOffer) {
                // The result is not checked: the wait only picks the moment, and the close has to
                // work even if it ran out.
                offerer.waitFor([](const PeerLog& l) { return !l.descriptions.empty(); });
            } else if (moment == Moment::whileConnecting) {
                // An answer exists only after the offer was read, so by now both sides have what
                // they need to connect.
                answerer.waitFor([](const PeerLog& l) { return !l.descriptions.empty(); });
            } else if (moment == Moment::duringTransfer) {
                ASSERT_TRUE(offerer.waitOpen());
                // Up to 4.5 million bytes are queued without waiting for room; a refused send does
                // not matter here.
                for (int i = 0; i < 3; ++i) offerer.send(test::patterned(1'500'013, std::uint32_t(i)));
                // The short limit lets the close fall into the transfer whether or not a whole
                // message has arrived.
                answerer.waitFor([](const PeerLog& l) { return !l.messages.empty(); }, 100ms);
            }
            (round % 2 ? answerer : offerer).close();
            (round % 2 ? offerer : answerer).close();
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(offerer.log().afterClose, 0);
            EXPECT_EQ(answerer.log().afterClose, 0);
        }
    }
}

TEST_F(RTCPeerTest, CloseRunsEveryCompletionAndStartAfterCloseDoesNothing) {
    LoggedPeer peer(true, RTCLane::main);
    // set_value throws when called twice, so each completion may run once and no more.
    std::promise<void> first, second;
    peer->close([&] { first.set_value(); });
    // The peer is closing or closed by now, and this caller must still be told.
    peer->close([&] { second.set_value(); });
    EXPECT_EQ(first.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
    peer->start();
    // An offerer that had started would have produced its offer in this time.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(peer.log().descriptions.empty());
    EXPECT_FALSE(peer.send(test::patterned(1, 1)));
}

TEST_F(RTCPeerTest, AnUnreadableIceUrlRefusesTheConnection) {
    // In turn: a space in the host, a user without a password, and port 0.
    for (const char* url : {"stun:bad host", "turn:nobody@example.org:3478", "stun:example.org:0"}) {
        try {
            RTCPeer::create(true, RTCLane::main, {url}, false);
            // Reached only if create did not throw; it records the failure and goes on to the next
            // URL.
            ADD_FAILURE() << url;
        } catch (const RTCError& error) {
            EXPECT_EQ(error.code(), RTCError::invalidServer) << url;
            // The same fixed text for each URL, so the message repeats no part of an address or
            // its credentials.
            EXPECT_STREQ(error.what(), "NimbrelRTC");
        }
    }
    // A turns URL and one with a foreign scheme do not throw; whether they are used is not tested
    // here.
    EXPECT_NO_THROW(RTCPeer::create(true, RTCLane::main, {"turns:u:p@example.org:5349", "https://x"}, false));
}

}  // namespace
}  // namespace tessam
