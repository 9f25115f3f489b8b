/*
 * Puts an openssl child process at one end of a loopback connection and a LANLink at the other,
 * once with the link as host and once as guest. Frames written to the child's input travel as TLS
 * data, so the test plays the missing peer by hand, while LinkRecorder collects what the link
 * reports. A last test varies the TLS settings and expects each attempt to fail without disturbing
 * the host.
 */
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include "lan/lan_test_support.h"
#include "lan/link_recorder.h"
#include "lan/psk_tls.h"
#include "support/child_process.h"

// The LAN link against OpenSSL's own command-line peers: what we speak is
// TLS 1.2 with PSK-AES128-GCM-SHA256 and the protocol's identity, nothing of
// our own making on either side.
namespace tessam::test {
namespace {

// Built from the two iterators, so zero bytes inside the frame are kept and do not end the string.
std::string frame(const Packet& packet) {
    auto bytes = packet.encoded();
    return std::string(bytes.begin(), bytes.end());
}

// Binding to port 0 makes the system pick a number. The acceptor closes on return, which releases
// the port for the server to bind.
std::uint16_t freePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

// -cipher governs TLS 1.2 and older only, so the version is fixed along with the suite.
std::vector<std::string> pskOptions(const Bytes& key) {
    return {"-psk", hex(key), "-psk_identity", std::string(PskTls::identity), "-cipher", PskTls::cipherName, "-tls1_2"};
}

TEST(LanLinkOpenSsl, HostAcceptsOpenSslClient) {
    auto key = randomKey();
    auto host = makeHost(key);
    // Attached before listen(), so that the listening event cannot slip by.
    LinkRecorder events(host);
    host->listen(0);
    ASSERT_TRUE(events.waitForListening());

    // -nocommands stops s_client from taking input that begins with a command letter as an order
    // to itself; the frames must pass unchanged.
    std::vector<std::string> argv = {"openssl", "s_client",   "-connect", "127.0.0.1:" + std::to_string(events.port()),
                                     "-quiet",  "-nocommands"};
    for (auto& option : pskOptions(key)) argv.push_back(option);
    ChildProcess client(argv);
    ASSERT_TRUE(client.started());
    // Plays the guest's first packet. Its text becomes the name in the host's request.
    ASSERT_TRUE(client.write(frame(Packet(PacketKind::hello, 0, SharedBytes::fromText("openssl s_client")))));
    ASSERT_TRUE(events.waitForRequest());
    EXPECT_EQ(events.events().requests.front(), "openssl s_client");
    host->approve();
    EXPECT_TRUE(client.waitForText(hostID())) << client.output();
    host->close();
    EXPECT_TRUE(client.waitForExit(5).has_value());
}

TEST(LanLinkOpenSsl, GuestReachesOpenSslServer) {
    auto key = randomKey();
    const auto port = freePort();
    // -nocert because the shared key replaces a certificate, and -naccept 1 because one connection
    // is enough.
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-nocert", "-naccept", "1",       "-quiet"};
    for (auto& option : pskOptions(key)) argv.push_back(option);
    ChildProcess server(argv);
    ASSERT_TRUE(server.started());

    auto guest = makeGuest(key);
    LinkRecorder events(guest);
    // The server may need a moment before it listens: the guest waits for the network.
    guest->connect("127.0.0.1", port);
    // Waits for success or a close, so a failed handshake ends the wait early; the next line tells
    // the two apart.
    ASSERT_TRUE(events.waitFor([](auto& e) { return e.secureReady > 0 || !e.closedReasons.empty(); }));
    ASSERT_EQ(events.events().secureReady, 1) << server.output();
    EXPECT_TRUE(server.waitForText("210 987 654 321 · Invitado")) << server.output();
    // Stands in for a host's approval, which the guest must receive before it reports itself
    // approved.
    ASSERT_TRUE(server.write(frame(Packet(PacketKind::accepted, 0, SharedBytes::fromText("ok")))));
    EXPECT_TRUE(events.waitForApproved());
    server.closeInput();
    EXPECT_EQ(events.waitForClosed(), std::optional<std::string>("La conexión se ha cerrado."));
}

TEST(LanLinkOpenSsl, OtherSuitesAndVersionsAreRefused) {
    auto key = randomKey();
    // One host serves all the cases in turn, so each case after the first also shows that the
    // failed handshake before it did not end the listening.
    auto host = makeHost(key);
    LinkRecorder events(host);
    host->listen(0);
    ASSERT_TRUE(events.waitForListening());
    struct Case {
        const char* label;
        std::vector<std::string> options;
    };
    // The key is right in every case. Only the version, the suite or the identity differs, so a
    // wrong key cannot be the cause of a refusal.
    const std::vector<Case> cases = {
        {"TLS 1.3", {"-psk", hex(key), "-psk_identity", std::string(PskTls::identity), "-tls1_3"}},
        {"another PSK suite",
         {"-psk", hex(key), "-psk_identity", std::string(PskTls::identity), "-cipher", "PSK-AES256-GCM-SHA384",
          "-tls1_2"}},
        {"another identity", {"-psk", hex(key), "-psk_identity", "someone", "-cipher", PskTls::cipherName, "-tls1_2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> argv = {
            "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(events.port()), "-quiet", "-nocommands"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        ChildProcess client(argv);
        ASSERT_TRUE(client.started());
        auto status = client.waitForExit(10);
        // A client that hangs is a failure of its own, kept apart from one that ends with status
        // 0.
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0) << client.output();
    }
    // No attempt got far enough to deliver a request.
    EXPECT_TRUE(events.events().requests.empty());
    EXPECT_TRUE(events.events().closedReasons.empty());  // and the host still listens
    host->close();
    events.waitForClosed();
}

}  // namespace
}  // namespace tessam::test
