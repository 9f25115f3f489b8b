/*
 * Runs real DTLS handshakes between two transports in one process and checks when they connect,
 * carry records, refuse or end. A datagram leaves through a transport's send event, crosses the
 * loop wire and enters the other transport in a later turn of the network thread. Events are
 * written into a locked state, which the test thread waits on and copies. The transports are
 * created, used and destroyed only on the network thread, so the test reaches them through
 * blocking runs there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rtc/dtls_certificate.h"
#include "rtc/dtls_transport.h"
#include "rtc/network_thread.h"
#include "rtc/loop_wire.h"
#include "rtc/observed.h"

namespace tessam::rtc {
namespace {

using namespace std::chrono_literals;

// What one side saw, read from the test thread.
struct Seen {
    bool connected = false;
    // Set by a refused handshake and also when the other side closes the session.
    bool failed = false;
    std::vector<Bytes> records;
    // Includes the handshake's datagrams, so a test that counts its own must subtract an earlier
    // reading.
    int datagramsSent = 0;
};

// Two DTLS sessions on the network thread whose datagrams reach each other
// through later turns of the loop, as they would through sockets.
class DtlsPair {
    // Both sides share one lock, so a condition on the two sees them at the same moment.
    struct Both {
        Seen client, server;
    };

public:
    struct Fingerprints {
        std::string clientExpects;
        std::string serverExpects;
    };

    // `expected` receives both certificates once they exist and returns what each side is told to
    // expect, right or wrong. The constructor returns with the handshake still under way, so a
    // test must wait for the outcome it needs.
    DtlsPair(std::function<Fingerprints(const DtlsCertificate& client, const DtlsCertificate& server)> expected,
             bool startServerLate = false)
        : clientCertificate_(DtlsCertificate::generate()), serverCertificate_(DtlsCertificate::generate()) {
        auto fingerprints = expected(*clientCertificate_, *serverCertificate_);
        NetworkThread::shared().run([&] {
            client_ = make(DtlsTransport::Role::client, clientCertificate_, fingerprints.clientExpects, &Both::client, 0);
            server_ = make(DtlsTransport::Role::server, serverCertificate_, fingerprints.serverExpects, &Both::server, 1);
            // The wire drops a datagram whose receiving end is null, so both ends are attached in
            // the same turn that starts the client.
            wire_.attach(0, client_.get());
            wire_.attach(1, server_.get());
            if (!startServerLate) server_->start();
            client_->start();
        });
        if (startServerLate) {
            // The client's hello waits in the server until its path is up.
            std::this_thread::sleep_for(50ms);
            NetworkThread::shared().run([&] { server_->start(); });
        }
    }
    ~DtlsPair() {
        NetworkThread::shared().run([&] {
            // Datagrams may still be queued on the loop. Detaching first makes them find a null
            // end instead of a destroyed transport.
            wire_.detach();
            // Reset here rather than left to the members' own destruction: that would run on the
            // test thread, and after `seen_`, which the transports' events write to, was already
            // gone.
            client_.reset();
            server_.reset();
        });
    }

    bool waitFor(const std::function<bool(const Seen& client, const Seen& server)>& condition) {
        return seen_.waitFor([&](const Both& both) { return condition(both.client, both.server); }, 10s);
    }
    Seen client() { return seen_.snapshot().client; }
    Seen server() { return seen_.snapshot().server; }
    bool send(bool fromClient, ByteView record) {
        bool ok = false;
        // `run` returns only when the work is done, so `ok` holds the transport's answer by the
        // time it is read.
        NetworkThread::shared().run([&] { ok = (fromClient ? client_ : server_)->send(record); });
        return ok;
    }
    // Records the client sends in one turn of the loop, gathered into datagrams of up to `limit` bytes.
    void sendGathered(const std::vector<Bytes>& records, std::size_t limit) {
        NetworkThread::shared().run([&] {
            // Gathering and sending share one turn, because the end of the turn sends off whatever
            // has been gathered.
            client_->gatherRecords(limit);
            for (const auto& record : records) EXPECT_TRUE(client_->send(record));
        });
    }
    void shutdownClient() {
        NetworkThread::shared().run([&] { client_->shutdown(); });
    }

private:
    // `side` selects the half of the state this transport's events write to, and `end` its place
    // on the wire: 0 for the client, 1 for the server.
    std::unique_ptr<DtlsTransport> make(DtlsTransport::Role role, std::shared_ptr<const DtlsCertificate> certificate,
                                        std::string expected, Seen Both::*side, int end) {
        DtlsTransport::Events events;
        events.send = [this, side, send = wire_.sender(end)](ByteView datagram) {
            seen_.change([&](Both& b) { ++(b.*side).datagramsSent; });
            send(datagram);
        };
        events.connected = [this, side] { seen_.change([&](Both& b) { (b.*side).connected = true; }); };
        events.received = [this, side](ByteView record) {
            // The view does not own its bytes, so the record is copied to outlast the callback.
            seen_.change([&](Both& b) { (b.*side).records.emplace_back(record.begin(), record.end()); });
        };
        events.failed = [this, side] { seen_.change([&](Both& b) { (b.*side).failed = true; }); };
        auto transport = DtlsTransport::create(std::move(certificate), role, std::move(expected), std::move(events));
        EXPECT_TRUE(transport);
        return transport;
    }
    std::shared_ptr<const DtlsCertificate> clientCertificate_, serverCertificate_;
    test::LoopWire<DtlsTransport> wire_;
    std::unique_ptr<DtlsTransport> client_, server_;
    test::Observed<Both> seen_;
};

DtlsPair::Fingerprints matching(const DtlsCertificate& client, const DtlsCertificate& server) {
    // Crossed over: the client expects the server's fingerprint, and the server the client's.
    return {server.fingerprint(), client.fingerprint()};
}

TEST(DtlsCertificate, EachPeerGetsItsOwnCertificateAndFingerprint) {
    auto a = DtlsCertificate::generate();
    auto b = DtlsCertificate::generate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->fingerprint(), b->fingerprint());
    // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons between them make 95 characters.
    EXPECT_EQ(a->fingerprint().size(), 95u);
    EXPECT_EQ(a->fingerprint(), DtlsCertificate::fingerprintOf(a->certificate()));
    for (char c : a->fingerprint()) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ':');
}

TEST(DtlsTransport, MatchingFingerprintsConnectAndCarryRecordsBothWays) {
    DtlsPair pair(matching);
    ASSERT_TRUE(pair.waitFor([](const Seen& c, const Seen& s) { return c.connected && s.connected; }));
    Bytes big(16'000, 0x5a), small{1, 2, 3};
    EXPECT_TRUE(pair.send(true, big));
    EXPECT_TRUE(pair.send(false, small));
    ASSERT_TRUE(pair.waitFor([](const Seen& c, const Seen& s) { return !c.records.empty() && !s.records.empty(); }));
    EXPECT_EQ(pair.server().records.front(), big);
    EXPECT_EQ(pair.client().records.front(), small);
    EXPECT_FALSE(pair.client().failed || pair.server().failed);
}

TEST(DtlsTransport, RecordsGatheredIntoLargeDatagramsArriveWholeAndInOrder) {
    DtlsPair pair(matching);
    ASSERT_TRUE(pair.waitFor([](const Seen& c, const Seen& s) { return c.connected && s.connected; }));
    // Full-sized records, small ones between them, and one that fills a datagram alone.
    std::vector<Bytes> records;
    // A DTLS record carries at most 16,384 bytes of plaintext, so six of these are full.
    for (std::size_t size : {16'384, 1, 16'000, 48, 16'384, 16'384, 16'384, 700, 3, 16'384, 9'000, 16'384}) {
        // Each record is filled with its own number, 1 to 12, so a swap, a loss or a mix-up shows
        // in the comparison.
        records.push_back(Bytes(size, std::uint8_t(records.size() + 1)));
    }
    // Read after both sides connected, to leave the handshake's datagrams out of the count.
    const int before = pair.client().datagramsSent;
    pair.sendGathered(records, 65'507);
    ASSERT_TRUE(pair.waitFor([&](const Seen&, const Seen& s) { return s.records.size() >= records.size(); }));
    EXPECT_EQ(pair.server().records, records);
    // The payloads add up to 124,056 bytes, so two datagrams are the least possible at this limit,
    // while sending each record separately would take twelve.
    EXPECT_LE(pair.client().datagramsSent - before, 5);  // 12 records in at most 5 datagrams
    EXPECT_FALSE(pair.client().failed || pair.server().failed);

    // A record alone still leaves, at the end of its turn.
    pair.sendGathered({Bytes{7, 7}}, 65'507);
    ASSERT_TRUE(pair.waitFor([&](const Seen&, const Seen& s) { return s.records.size() > records.size(); }));
    EXPECT_EQ(pair.server().records.back(), (Bytes{7, 7}));
}

TEST(DtlsTransport, AHelloBeforeTheServerStartsIsKept) {
    // The server starts 50 ms after the client, so the first hello reaches a transport that has
    // not been started.
    DtlsPair pair(matching, true);
    EXPECT_TRUE(pair.waitFor([](const Seen& c, const Seen& s) { return c.connected && s.connected; }));
}

TEST(DtlsTransport, AnyFingerprintMismatchRefusesTheSessionOnBothSides) {
    // In the first two cases one side's expectation is right and the other's is wrong; both sides
    // must still fail.
    struct Case {
        const char* why;
        std::function<DtlsPair::Fingerprints(const DtlsCertificate&, const DtlsCertificate&)> expected;
    } cases[] = {
        {"the client expects another server",
         [](const DtlsCertificate& c, const DtlsCertificate&) { return DtlsPair::Fingerprints{c.fingerprint(), c.fingerprint()}; }},
        {"the server expects another client",
         [](const DtlsCertificate&, const DtlsCertificate& s) { return DtlsPair::Fingerprints{s.fingerprint(), s.fingerprint()}; }},
        {"one digit differs",
         [](const DtlsCertificate& c, const DtlsCertificate& s) {
             auto tampered = s.fingerprint();
             // The replacement is always a different hex digit ('A' becomes 'B', anything else
             // becomes 'A'), so the fingerprint stays well formed and differs in one place only.
             tampered[0] = tampered[0] == 'A' ? 'B' : 'A';
             return DtlsPair::Fingerprints{tampered, c.fingerprint()};
         }},
    };
    for (const auto& c : cases) {
        DtlsPair pair(c.expected);
        EXPECT_TRUE(pair.waitFor([](const Seen& a, const Seen& b) { return a.failed && b.failed; })) << c.why;
        EXPECT_FALSE(pair.client().connected) << c.why;
        EXPECT_FALSE(pair.server().connected) << c.why;
        // A refused session does not accept records either.
        EXPECT_FALSE(pair.send(true, Bytes{1})) << c.why;
    }
}

TEST(DtlsTransport, CloseNotifyEndsThePeersSession) {
    DtlsPair pair(matching);
    ASSERT_TRUE(pair.waitFor([](const Seen& c, const Seen& s) { return c.connected && s.connected; }));
    pair.shutdownClient();
    EXPECT_TRUE(pair.waitFor([](const Seen&, const Seen& s) { return s.failed; }));
    // Only the peer is told of the end; the side that closed on purpose reports no failure.
    EXPECT_FALSE(pair.client().failed);
}

}  // namespace
}  // namespace tessam::rtc
