// Peers that reach each other through a TURN relay (coturn).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/netns_pair.h"
#include "rtc/peer_pair.h"
#include "rtc/turn_server.h"

namespace tessam {
namespace {

using test::PeerLog;
using test::PeerPair;

SharedBytes filled(std::size_t size, std::uint8_t value) { return SharedBytes(Bytes(size, value)); }

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::useLoopback();
        if (!test::TurnServer::available()) {
            if (test::inContinuousIntegration()) FAIL() << "coturn is missing";
            GTEST_SKIP() << "coturn is missing";
        }
    }
};

// Relay-only peers talk through their allocations and say so; peers that
// may take the direct path take it although the relay is offered.
TEST_F(RelayTest, RelayOnlyPeersMeetThroughTheRelayAndOthersDirectly) {
    test::TurnServer relay;
    ASSERT_TRUE(relay.ready()) << relay.log();
    struct Case {
        bool relayOnly;
        bool relayed;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        PeerPair pair(RTCLane::video, {.iceServers = {relay.url()}, .relayOnly = c.relayOnly});
        ASSERT_TRUE(pair.offerer.waitOpen()) << "relay only: " << c.relayOnly << "\n" << relay.log();
        ASSERT_TRUE(pair.answerer.waitOpen());
        for (auto* side : {&pair.offerer, &pair.answerer}) {
            ASSERT_TRUE(side->waitFor([](const PeerLog& l) { return !l.routes.empty(); }));
            EXPECT_EQ(side->log().routes, std::vector<bool>{c.relayed}) << "relay only: " << c.relayOnly;
        }
        if (c.relayOnly) {
            // Only relayed candidates are offered.
            auto offer = pair.offerer.log().descriptions.front();
            EXPECT_NE(offer.find(" typ relay"), std::string::npos);
            EXPECT_EQ(offer.find(" typ host"), std::string::npos);
        }
        ASSERT_TRUE(pair.offerer.sendWhenRoom(filled(1'500'013, 7)));
        ASSERT_TRUE(pair.answerer.waitFor([](const PeerLog& l) { return !l.messages.empty(); }));
        EXPECT_TRUE(pair.answerer.log().messages.front().second == filled(1'500'013, 7));
    }
}

TEST_F(RelayTest, WrongCredentialsLeaveARelayOnlyPeerWithoutCandidates) {
    test::TurnServer relay;
    ASSERT_TRUE(relay.ready()) << relay.log();
    std::string url = relay.url();
    url.replace(url.find("p%40s"), 5, "wrong");
    PeerPair pair(RTCLane::main, {.iceServers = {url}, .relayOnly = true});
    ASSERT_TRUE(pair.offerer.waitFor([](const PeerLog& l) { return !l.descriptions.empty() || !l.failures.empty(); },
                                     std::chrono::seconds(30)));
    auto offer = pair.offerer.log().descriptions.front();
    EXPECT_EQ(offer.find("a=candidate:"), std::string::npos);
    // Nothing can connect.
    EXPECT_FALSE(pair.offerer.waitFor([](const PeerLog& l) { return !l.opened.empty(); }, std::chrono::seconds(3)));
}

}  // namespace
}  // namespace tessam
