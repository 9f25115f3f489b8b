// Two hosts in their own network namespaces that cannot reach each other
// meet through a TURN relay in a third: every lane opens relay-only, both
// sides report a relayed route, and a large message crosses whole.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "support/child_process.h"
#include "rtc/patterned.h"
#include "rtc/netns_trio.h"
#include "rtc/rtc_lane.h"
#include "rtc/turn_server.h"

namespace tessam {
namespace {

// Gate for the test below: network namespaces need root and the ip tool, and the relay needs
// coturn. On a developer's machine a missing one skips the test; in continuous integration it
// fails, so the lack cannot go unnoticed.
class RelayAcrossNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        // The checks run from left to right and stop at the first that fails, so ip is run only as
        // root.
        const bool canRun = ::geteuid() == 0 && test::shell("ip netns list") == 0 && test::TurnServer::available();
        if (!canRun) {
            if (test::inContinuousIntegration()) FAIL() << "needs root, iproute2 and coturn";
            GTEST_SKIP() << "needs root, iproute2 and coturn";
        }
    }
};

// Passes the DESC line of each lane that one probe prints to the other.
void relayDescriptions(test::ChildProcess& from, test::ChildProcess& to, std::size_t& passed,
                       const std::vector<std::string>& lanes, const std::string& type) {
    // Each line goes on unchanged, since a probe reads DESC in the same form as it prints it. The
    // wait is per lane, so the order in which the lanes print does not matter here.
    for (const auto& lane : lanes) {
        auto line = from.waitForLine("DESC " + lane + " " + type + " ", 30);
        ASSERT_TRUE(line) << "no " << type << " for " << lane << "\n" << from.output();
        to.write(*line + "\n");
        // A failed ASSERT returns from this helper only and the caller would run on, so the count
        // tells it how far the lanes got.
        ++passed;
    }
}

TEST_F(RelayAcrossNamespaces, EveryLaneOpensThroughTheRelayAndCarriesALargeMessage) {
    test::NetnsTrio net;
    ASSERT_TRUE(net.ok());
    // The prefix starts the relay inside the middle namespace, the one that both sides can reach.
    test::TurnServer relay(net.addressMiddle, {"ip", "netns", "exec", net.middle});
    ASSERT_TRUE(relay.ready()) << relay.log();

    std::vector<std::string> lanes;
    std::string laneList;
    for (auto lane : allRTCLanes) {
        lanes.emplace_back(rawValue(lane));
        laneList += (laneList.empty() ? "" : ",") + lanes.back();
    }
    auto probe = [&](const std::string& ns, bool offer) {
        std::vector<std::string> command = {RTC_PROBE, "--lanes", laneList, "--relay-only", "--ice", relay.url()};
        if (offer) command.push_back("--offer");
        return std::make_unique<test::ChildProcess>(net.in(ns, command));
    };
    auto host = probe(net.a, true);
    auto guest = probe(net.b, false);

    std::size_t passed = 0;
    // Offers go first, because the guest has nothing to answer until it has read one.
    relayDescriptions(*host, *guest, passed, lanes, "offer");
    relayDescriptions(*guest, *host, passed, lanes, "answer");
    // One offer and one answer per lane: five lanes make 10.
    ASSERT_EQ(passed, 2 * lanes.size());

    for (auto lane : allRTCLanes) {
        // The probe prints OPEN with the channel's label but ROUTE with the lane's raw name, so
        // both are needed.
        const std::string label(channelLabel(lane)), raw(rawValue(lane));
        for (auto* side : {host.get(), guest.get()}) {
            EXPECT_TRUE(side->waitForLine("OPEN " + label, 30)) << label << "\n" << side->output();
            auto route = side->waitForLine("ROUTE " + raw + " ", 10);
            ASSERT_TRUE(route) << raw;
            EXPECT_EQ(*route, "ROUTE " + raw + " relayed");
        }
    }

    host->write("SEND video 1500013 5\n");
    auto arrived = guest->waitForLine("MESSAGE video ", 30);
    ASSERT_TRUE(arrived) << guest->output();
    // The expected bytes are made again from the same size and seed, so comparing digests checks
    // the whole message without passing it through a pipe.
    EXPECT_EQ(*arrived, "MESSAGE video 1500013 " + Sha256::hex(Sha256::digest(test::patterned(1'500'013, 5).view())));
    EXPECT_EQ(host->output().find("FAIL"), std::string::npos) << host->output();
    EXPECT_EQ(guest->output().find("FAIL"), std::string::npos) << guest->output();

    host->write("QUIT\n");
    guest->write("QUIT\n");
    // A probe returns 0 after all its peers have finished closing, so this also covers the
    // teardown.
    EXPECT_EQ(host->waitForExit(10), 0);
    EXPECT_EQ(guest->waitForExit(10), 0);
}

}  // namespace
}  // namespace tessam
