// Peers that reach each other through a TURN relay (coturn).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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

// A UDP socket on loopback that only notes STUN binding requests.
class StunListener {
public:
    ~StunListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
               ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
               (port_ = ntohs(address.sin_port)) != 0;
    }
    std::uint16_t port() const { return port_; }
    bool bindingRequested(std::chrono::milliseconds limit) {
        pollfd ready{fd_, POLLIN, 0};
        while (::poll(&ready, 1, static_cast<int>(limit.count())) == 1) {
            std::uint8_t datagram[1'500];
            const auto size = ::recv(fd_, datagram, sizeof datagram, 0);
            // Binding request type, then the fixed cookie.
            constexpr std::uint8_t header[] = {0x00, 0x01};
            constexpr std::uint8_t cookie[] = {0x21, 0x12, 0xa4, 0x42};
            if (size >= 20 && std::memcmp(datagram, header, 2) == 0 && std::memcmp(datagram + 4, cookie, 4) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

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

// Servers named by host name are looked up before gathering: the relay
// comes from "localhost" as it does from its address.
TEST_F(RelayTest, ARelayNamedByHostNameGivesItsCandidates) {
    test::TurnServer relay;
    ASSERT_TRUE(relay.ready()) << relay.log();
    PeerPair pair(RTCLane::main, {.iceServers = {relay.url("localhost")}, .relayOnly = true});
    ASSERT_TRUE(pair.offerer.waitOpen()) << relay.log();
    ASSERT_TRUE(pair.answerer.waitOpen());
    EXPECT_NE(pair.offerer.log().descriptions.front().find(" typ relay"), std::string::npos);
    EXPECT_EQ(pair.offerer.log().routes, std::vector<bool>{true});
}

// On loopback the reflexive address is the host one and libnice drops it, so
// the STUN server shows the lookup by being asked at all.
TEST_F(RelayTest, AStunServerNamedByHostNameIsAsked) {
    StunListener stun;
    ASSERT_TRUE(stun.open());
    const std::string url = "stun:localhost:" + std::to_string(stun.port());
    PeerPair pair(RTCLane::main, {.iceServers = {url}});
    ASSERT_TRUE(pair.offerer.waitOpen()) << url;
    ASSERT_TRUE(pair.answerer.waitOpen()) << url;
    EXPECT_TRUE(stun.bindingRequested(std::chrono::seconds(5))) << url;
}

// A server whose name does not resolve is left out; the peers meet directly.
TEST_F(RelayTest, AServerWhoseNameDoesNotResolveIsLeftOut) {
    for (const char* url : {"stun:no-such-host.invalid:3478", "turn:u:p@no-such-host.invalid:3478?transport=udp"}) {
        PeerPair pair(RTCLane::main, {.iceServers = {url}});
        ASSERT_TRUE(pair.offerer.waitOpen()) << url;
        ASSERT_TRUE(pair.answerer.waitOpen()) << url;
        auto offer = pair.offerer.log().descriptions.front();
        EXPECT_NE(offer.find(" typ host"), std::string::npos) << url;
        EXPECT_EQ(offer.find(" typ relay"), std::string::npos) << url;
    }
}

}  // namespace
}  // namespace tessam
