/*
 * Starts the peer program as separate processes in separate network namespaces and judges each
 * call by the lines they print and their exit status. The fixture builds a fresh pair of
 * namespaces for each test and gives the host its address; the test then chooses the guest's
 * address, starts the host, waits until it listens and only then starts the guest. Calls that
 * should succeed all end in expectExchange(), which checks both processes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "identity/device_identity.h"
#include "lan/lan_test_support.h"
#include "support/netns_pair.h"
#include "wire/invitation.h"

// Two machines as two network namespaces joined by a veth pair, each running
// the test peer program: calls by invitation, refusal of a public address,
// and a call by ID found through a real avahi-daemon in each namespace.
namespace tessam::test {
namespace {

// Missing privileges or tools skip the test on a developer's machine but fail it in continuous
// integration, where a silent skip would hide lost coverage. Both outcomes return from the
// enclosing function, so use this only in functions returning void. The text is built only when
// the condition is false.
#define REQUIRE_NETWORK(condition, what)                                          \
    do {                                                                          \
        if (!(condition)) {                                                       \
            if (inContinuousIntegration()) FAIL() << "cannot set up: " << (what); \
            GTEST_SKIP() << "cannot set up: " << (what);                          \
        }                                                                         \
    } while (0)

// A fixed port is enough, because each namespace has its own port space and nothing else on the
// machine can hold it there.
constexpr std::uint16_t port = 47'000;
constexpr const char* hostAddress = "10.231.0.1";

// Extra arguments are appended at the end, which lets the discovery test add its options without
// repeating the common ones.
std::vector<std::string> hostCommand(const Bytes& key, const std::string& id, std::vector<std::string> extra = {}) {
    std::vector<std::string> command = {
        LAN_TEST_PEER,  "host",   "--address", hostAddress, "--port",    std::to_string(port),
        "--secret-hex", hex(key), "--id",      id,          "--timeout", "30"};
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
}

// Waits for both processes to exit before looking for their lines, so short limits suffice there.
// Video is checked on the guest and voice on the host, which covers both directions. A failed
// ASSERT leaves only this helper, not the calling test, so keep it as the last step.
void expectExchange(ChildProcess& host, ChildProcess& guest) {
    auto guestStatus = guest.waitForExit(30);
    ASSERT_TRUE(guestStatus.has_value()) << guest.output();
    EXPECT_EQ(*guestStatus, 0) << guest.output();
    EXPECT_TRUE(guest.waitForLine("DONE", 1)) << guest.output();
    EXPECT_TRUE(guest.waitForLine("PACKET video 200000", 1)) << guest.output();
    auto hostStatus = host.waitForExit(15);
    ASSERT_TRUE(hostStatus.has_value()) << host.output();
    EXPECT_EQ(*hostStatus, 0) << host.output();
    EXPECT_TRUE(host.waitForLine("REQUEST Invitado de prueba", 1)) << host.output();
    EXPECT_TRUE(host.waitForLine("PACKET voice 1920", 1)) << host.output();
}

class LanNetns : public ::testing::Test {
protected:
    // Root is checked first because creating the namespaces depends on it. Only the host's side
    // gets an address here; the guest's side stays bare until the test picks a private or a public
    // one.
    void SetUp() override {
        REQUIRE_NETWORK(::geteuid() == 0, "network namespaces need root");
        pair = std::make_unique<NetnsPair>();
        REQUIRE_NETWORK(pair->ok(), "ip netns / veth");
        REQUIRE_NETWORK(pair->addAddress(pair->a, pair->vethA, std::string(hostAddress) + "/24"), "host address");
    }
    // Owned by the fixture, so it outlives the child processes, which are local to the test bodies
    // and end before the namespaces go.
    std::unique_ptr<NetnsPair> pair;
};

TEST_F(LanNetns, CallByInvitationAcrossTwoMachines) {
    ASSERT_TRUE(pair->addAddress(pair->b, pair->vethB, "10.231.0.2/24"));
    auto key = randomKey();
    ChildProcess host(pair->in(pair->a, hostCommand(key, "123456789012")));
    ASSERT_TRUE(host.waitForLine("LISTENING " + std::to_string(port))) << host.output();
    const auto invitation = Invitation(hostAddress, port, key).text();
    ChildProcess guest(pair->in(pair->b, {LAN_TEST_PEER, "guest", "--invitation", invitation, "--timeout", "30"}));
    expectExchange(host, guest);
}

TEST_F(LanNetns, PublicAddressIsRefusedAndTheHostKeepsListening) {
    // The guest's machine has only a public address, routed to the host's network.
    ASSERT_TRUE(pair->addAddress(pair->b, pair->vethB, "203.0.113.2/24"));
    // The two addresses share no subnet, so each side needs a route to the other. Without the way
    // back the connection would not complete, and the host would have no caller to refuse.
    ASSERT_TRUE(pair->addRoute(pair->b, pair->vethB, "10.231.0.0/24"));
    ASSERT_TRUE(pair->addRoute(pair->a, pair->vethA, "203.0.113.0/24"));
    auto key = randomKey();
    ChildProcess host(pair->in(pair->a, hostCommand(key, "123456789012")));
    ASSERT_TRUE(host.waitForLine("LISTENING " + std::to_string(port))) << host.output();
    const auto invitation = Invitation(hostAddress, port, key).text();
    {
        ChildProcess guest(pair->in(pair->b, {LAN_TEST_PEER, "guest", "--invitation", invitation, "--timeout", "15"}));
        auto status = guest.waitForExit(20);
        ASSERT_TRUE(status.has_value()) << guest.output();
        // The peer exits with 3 when the call does not come about; the search for an unknown ID
        // ends with the same value.
        EXPECT_EQ(*status, 3) << guest.output();
        EXPECT_FALSE(guest.waitForLine("APPROVED", 0)) << guest.output();
    }
    const std::string refused = "Se ha rechazado una dirección de red no admitida. Esta prueba utiliza IPv4 local.";
    EXPECT_TRUE(host.waitForLine("STATUS " + refused, 5)) << host.output();
    // A limit of zero looks only at what has been printed so far. That is enough here, since the
    // refusal has already appeared.
    EXPECT_FALSE(host.waitForLine("REQUEST", 0)) << host.output();
    EXPECT_FALSE(host.waitForLine("CLOSED", 0)) << host.output();

    // Once the guest's machine has a private address, the same host takes the call.
    ASSERT_TRUE(pair->deleteRoute(pair->b, pair->vethB, "10.231.0.0/24"));
    ASSERT_TRUE(pair->addAddress(pair->b, pair->vethB, "10.231.0.2/24"));
    ChildProcess guest(pair->in(pair->b, {LAN_TEST_PEER, "guest", "--invitation", invitation, "--timeout", "30"}));
    expectExchange(host, guest);
}

TEST_F(LanNetns, CallByIDFindsTheHostThroughAvahi) {
    ASSERT_TRUE(pair->addAddress(pair->b, pair->vethB, "10.231.0.2/24"));
    // The daemons are declared before the peers and so are destroyed after them. Each peer gets
    // the environment of the daemon in its own namespace.
    AvahiInNamespace hostDaemon(*pair, pair->a, pair->vethA);
    REQUIRE_NETWORK(hostDaemon.ok(), "avahi-daemon for the host: " + hostDaemon.log());
    AvahiInNamespace guestDaemon(*pair, pair->b, pair->vethB);
    REQUIRE_NETWORK(guestDaemon.ok(), "avahi-daemon for the guest: " + guestDaemon.log());

    DeviceIdentity identity;
    identity.seed = DeviceIdentity::machineSeed("6f1c2a9e-0d54-4b7a-9e43-2a8c5d7b1e90");
    identity.pairingKey = randomKey();
    ChildProcess host(pair->in(pair->a, hostCommand(identity.pairingKey, identity.id(),
                                                    {"--service-name", identity.serviceName(), "--avahi"})),
                      hostDaemon.environment());
    ASSERT_TRUE(host.waitForLine("LISTENING " + std::to_string(port))) << host.output();
    // The guest gets the ID and the key but neither address nor port, so it can reach the host
    // only through the search.
    ChildProcess guest(pair->in(pair->b, {LAN_TEST_PEER, "guest", "--call-id", identity.id(), "--secret-hex",
                                          hex(identity.pairingKey), "--avahi", "--timeout", "30"}),
                       guestDaemon.environment());
    auto found = guest.waitForLine("FOUND ", 20);
    ASSERT_TRUE(found) << guest.output();
    EXPECT_EQ(*found, "FOUND " + identity.serviceName());
    expectExchange(host, guest);
}

TEST_F(LanNetns, CallByIDReportsAnIDNobodyAdvertises) {
    ASSERT_TRUE(pair->addAddress(pair->b, pair->vethB, "10.231.0.2/24"));
    AvahiInNamespace guestDaemon(*pair, pair->b, pair->vethB);
    REQUIRE_NETWORK(guestDaemon.ok(), "avahi-daemon: " + guestDaemon.log());
    // The search limit of 3 seconds is far below the peer's 30 and the 20 allowed for its exit, so
    // the failed search is what ends it.
    ChildProcess guest(pair->in(pair->b, {LAN_TEST_PEER, "guest", "--call-id", "000000000001", "--secret-hex",
                                          hex(randomKey()), "--avahi", "--search-timeout", "3", "--timeout", "30"}),
                       guestDaemon.environment());
    auto status = guest.waitForExit(20);
    ASSERT_TRUE(status.has_value()) << guest.output();
    EXPECT_EQ(*status, 3);
    EXPECT_TRUE(guest.waitForLine(std::string("DIRECTORY ") + "No se encuentra ese ID.", 1)) << guest.output();
}

}  // namespace
}  // namespace tessam::test
