/*
 * Runs hosts and guests as LANLink objects inside one process, joined over loopback TCP, and
 * checks what each side reports. The links call back on threads of their own, so a test attaches a
 * LinkRecorder to each link, waits on it for an event, and then asserts on a copy of what was
 * collected. Session bundles such a pair with its start-up order; tests that need a refused,
 * unapproved or specially configured call build the links by hand. Discovery can be replaced by a
 * fake directory and time by a manual clock, both passed in through the environment.
 */
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <set>
#include <thread>

#include "base/io_pool.h"
#include "base/text.h"
#include "lan/lan_test_support.h"
#include "lan/link_recorder.h"
#include "support/fake_discovery.h"
#include "wire/remote_cursor.h"

namespace tessam::test {
namespace {

// Both ends report a failed handshake with this text, but differently: the guest closes with it as
// the reason, while the host only shows it as a status and goes on listening.
constexpr const char* tlsMismatch = "La invitación no coincide o falló el cifrado. Crea una nueva.";

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A host and a guest on 127.0.0.1 that completed the handshake and approval.
struct Session {
    // Both links get the same key and the same environment, so a manual clock passed in here
    // drives host and guest together.
    explicit Session(LANLinkEnvironment environment = fastEnvironment(), std::string expectedHost = "")
        : key(randomKey()),
          host(makeHost(key, environment)),
          guest(makeGuest(key, environment, std::move(expectedHost))),
          hostEvents(host),
          guestEvents(guest) {}

    // Closing finishes on another thread, so the destructor waits for each recorder to see the end
    // before the members are destroyed. It also runs after a start() that stopped halfway. The
    // five-second limits keep a stuck link from hanging the whole run.
    ~Session() {
        host->close();
        guest->close();
        hostEvents.waitForClosed(5);
        guestEvents.waitForClosed(5);
    }

    // Each step depends on the one before: port 0 lets the system pick a free port, which is known
    // only once listening is reported, and there is nothing to approve until the request has
    // arrived. Returns false at the first step that times out, so callers wrap it in ASSERT_TRUE.
    bool start() {
        host->listen(0);
        if (!hostEvents.waitForListening()) return false;
        guest->connect("127.0.0.1", hostEvents.port());
        if (!hostEvents.waitForRequest()) return false;
        host->approve();
        return hostEvents.waitForApproved() && guestEvents.waitForApproved();
    }

    // Declaration order is construction order: the links are built from the key and the recorders
    // from the links. Moving a field up would hand an unconstructed member to a constructor.
    // Destruction runs the other way, so recorders go before their links.
    Bytes key;
    std::shared_ptr<LANLink> host;
    std::shared_ptr<LANLink> guest;
    LinkRecorder hostEvents;
    LinkRecorder guestEvents;
};

// The payload is one byte repeated, so a transfer that mixes up two packets shows as soon as their
// sizes or fill bytes differ.
Packet media(PacketKind kind, std::size_t size, std::uint8_t fill, double pts) {
    return Packet(kind, pts, SharedBytes(Bytes(size, fill)));
}

// The encoding result is dereferenced without a check, so the coordinates passed in must be ones
// that RemoteCursor can encode.
SharedBytes cursorBody(double x, double y) {
    RemoteCursor cursor;
    cursor.x = x;
    cursor.y = y;
    cursor.visible = true;
    return SharedBytes(*cursor.encoded());
}

// Every kind an approved link may deliver once both sides announced every
// capability, with a payload of the right form.
std::vector<Packet> everyDeliverableKind() {
    // Each packet takes the next pts, starting at 1, so no two share a value. The round-trip test
    // relies on this to pair a received packet with the one that was sent.
    std::vector<Packet> packets;
    double pts = 1;
    // Walks the raw values instead of a list of names, so each number from 1 to 40 must map to a
    // kind; a gap would dereference an empty result. A kind numbered above 40 is covered only if
    // this bound is raised too.
    for (int raw = 1; raw <= 40; ++raw) {
        auto kind = *packetKindFromRaw(static_cast<std::uint8_t>(raw));
        // Kinds skipped here are not expected to reach the other side as ordinary packets of this
        // batch. The accepted and pairing packets do reach a recorder, but the test causes them
        // separately and counts them apart.
        switch (kind) {
            case PacketKind::hello:
            case PacketKind::accepted:
            case PacketKind::goodbye:
            case PacketKind::heartbeat:
            case PacketKind::pairing:
            case PacketKind::voiceOffer:
            case PacketKind::fileChannelOffer:
            case PacketKind::opusProgram:
            case PacketKind::opusVoice:
                continue;
            default:
                break;
        }
        // File kinds travel through sendFile() and arrive in filePackets, so the test sends and
        // checks them on their own.
        if (isFileKind(kind)) continue;
        if (kind == PacketKind::video) {
            packets.push_back(media(kind, 300'000, 0x5A, pts++));
        } else if (kind == PacketKind::program || kind == PacketKind::voice) {
            // The raw kind is the fill byte, so program and voice packets of equal size still have
            // different contents.
            packets.push_back(media(kind, 3'840, static_cast<std::uint8_t>(raw), pts++));
        } else if (kind == PacketKind::cursorState) {
            packets.push_back(Packet(kind, pts++, cursorBody(1.0, 0.0)));
        } else {
            // The remaining kinds carry a text that names their number, such as "body-12" for raw
            // value 12, so a payload delivered under the wrong kind is noticed.
            packets.push_back(Packet(kind, pts++, SharedBytes::fromText("body-" + std::to_string(raw))));
        }
    }
    return packets;
}

// Uses EXPECT rather than ASSERT, so one call reports every field that differs and the caller's
// loop carries on with the next packet.
void expectSame(const Packet& a, const Packet& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.pts, b.pts);
    EXPECT_TRUE(a.payload == b.payload) << packetKindName(a.kind);
}

// ---------------------------------------------------------------- two links

TEST(LanLinkSession, HandshakeApprovalAndEveryKindInBothDirections) {
    Session session(fastEnvironment(), hostID());
    ASSERT_TRUE(session.start());

    // These are copies taken now; events that arrive later do not show up in them, which is why
    // later checks fetch the events again.
    auto host = session.hostEvents.events();
    auto guest = session.guestEvents.events();
    // The request text joins the guest's ID, grouped in threes, with its name. Comparing the whole
    // vector also proves that there was exactly one request.
    EXPECT_EQ(host.requests, std::vector<std::string>{"210 987 654 321 · Invitado"});
    EXPECT_EQ(host.secureReady, 1);
    EXPECT_EQ(guest.secureReady, 1);
    EXPECT_TRUE(host.hasStatus("Conexión cifrada. Esperando solicitud."));
    EXPECT_TRUE(guest.hasStatus("Conexión cifrada. Esperando aceptación del emisor."));
    // The guest sees `accepted` with the host's ID before it is told of the approval.
    ASSERT_EQ(guest.packets.size(), 1u);
    EXPECT_EQ(guest.packets[0].kind, PacketKind::accepted);
    EXPECT_EQ(guest.packets[0].payload.text(), hostID());
    // The order list holds one entry per callback, so comparing the first position of each name
    // tells which callback ran first.
    auto accepted = std::find(guest.order.begin(), guest.order.end(), "packet");
    auto approved = std::find(guest.order.begin(), guest.order.end(), "approved");
    EXPECT_LT(accepted, approved);
    // Callbacks must come from a thread other than the one that called into the link; code that
    // handles them has to allow for that.
    EXPECT_FALSE(host.calledOnCallerThread);
    EXPECT_FALSE(guest.calledOnCallerThread);

    // Both announce everything; the guest's offer arrives first.
    session.guest->send(pairing("210987654321", allFeatures()));
    // This wait is what fixes the order: the host announces only after it has received the guest's
    // offer.
    ASSERT_TRUE(session.hostEvents.waitForPackets(PacketKind::pairing, 1));
    session.host->send(pairing(hostID(), allFeatures()));
    ASSERT_TRUE(session.guestEvents.waitForPackets(PacketKind::pairing, 1));
    // Sending has to wait until both sides report the voice and file lanes. A file packet sent
    // before its lane is ready is dropped, not queued, and the counts further down would never be
    // reached.
    ASSERT_TRUE(
        session.hostEvents.waitFor([](auto& e) { return !e.voiceStatuses.empty() && !e.fileStatuses.empty(); }));
    ASSERT_TRUE(
        session.guestEvents.waitFor([](auto& e) { return !e.voiceStatuses.empty() && !e.fileStatuses.empty(); }));
    for (auto* recorder : {&session.hostEvents, &session.guestEvents}) {
        auto events = recorder->events();
        EXPECT_EQ(events.voiceStatuses, std::vector<std::string>{"Voz por canal independiente"});
        EXPECT_EQ(events.fileStatuses, std::vector<bool>{true});
    }

    auto packets = everyDeliverableKind();
    // Both directions are loaded before anything is checked, so traffic crosses on the same
    // connections instead of running one way at a time.
    for (auto* link : {session.host.get(), session.guest.get()}) {
        for (const auto& packet : packets) link->send(packet);
        link->sendFile(Packet(PacketKind::fileOffer, 0, SharedBytes::fromText("{\"file\":1}")));
        link->sendFile(media(PacketKind::fileChunk, 262'168, 0x11, 0));
    }
    const std::size_t expected = packets.size() + 1;  // and the pairing
    for (auto* recorder : {&session.hostEvents, &session.guestEvents}) {
        // The guest also recorded the accepted packet from the handshake. With N packets in the
        // batch, the host waits for N + 1 and the guest for N + 2.
        const std::size_t accepted = recorder == &session.guestEvents ? 1 : 0;
        // Files, voice and the rest can finish in any order, so the wait covers both lists before
        // the copy is taken.
        ASSERT_TRUE(recorder->waitFor([&](auto& e) {
            return e.filePackets.size() >= 2 && e.packets.size() >= expected + accepted;
        })) << (recorder == &session.hostEvents ? "host" : "guest");
        auto events = recorder->events();
        // Everything but the pairing (and the guest's accepted) in the order it was sent;
        // voice took its own connection, so it is compared apart.
        std::vector<Packet> received, receivedVoice;
        for (const auto& packet : events.packets) {
            if (packet.kind == PacketKind::accepted || packet.kind == PacketKind::pairing) continue;
            (packet.kind == PacketKind::voice ? receivedVoice : received).push_back(packet);
        }
        std::vector<Packet> sent, sentVoice;
        for (const auto& packet : packets) (packet.kind == PacketKind::voice ? sentVoice : sent).push_back(packet);
        ASSERT_EQ(received.size(), sent.size());
        ASSERT_EQ(receivedVoice.size(), 1u);
        expectSame(receivedVoice[0], sentVoice[0]);
        // Kinds are compared as a multiset: each must arrive as often as it was sent, while the
        // position of arrival is not asserted.
        std::multiset<int> sentKinds, receivedKinds;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            sentKinds.insert(rawValue(sent[i].kind));
            receivedKinds.insert(rawValue(received[i].kind));
        }
        EXPECT_EQ(sentKinds, receivedKinds);
        // Looks each packet up by its unique pts and not by index, so kind, time and payload are
        // checked whatever the order of arrival.
        for (const auto& want : sent) {
            auto got =
                std::find_if(received.begin(), received.end(), [&](const Packet& p) { return p.pts == want.pts; });
            ASSERT_NE(got, received.end());
            expectSame(*got, want);
        }
        // File packets, in contrast, are checked by position: the offer must come before the
        // chunk. The size is asserted first because the next lines index into the list.
        ASSERT_EQ(events.filePackets.size(), 2u);
        EXPECT_EQ(events.filePackets[0].kind, PacketKind::fileOffer);
        expectSame(events.filePackets[1], media(PacketKind::fileChunk, 262'168, 0x11, 0));
        // Heartbeats run below the packet callback: they keep the link alive but must never be
        // handed to the receiver.
        EXPECT_EQ(events.count(PacketKind::heartbeat), 0u);
        EXPECT_TRUE(events.closedReasons.empty());
    }
}

TEST(LanLinkSession, FilePacketsAreDroppedUntilTheFileLaneIsReady) {
    Session session;
    ASSERT_TRUE(session.start());
    // Sent after approval but before any announcement, so no file lane can exist yet. The packet
    // must vanish without closing the link.
    session.guest->sendFile(Packet(PacketKind::fileOffer, 0, SharedBytes::fromText("early")));
    // Neither side announces files: the lane never opens and nothing is reported.
    session.guest->send(pairing("210987654321", std::vector<std::string>{"quality-v1"}));
    session.host->send(pairing(hostID(), std::vector<std::string>{"quality-v1"}));
    // Serves as a marker: once the host has received it, the link has carried traffic after the
    // announcements, and the next file packet tests a settled session without a file lane.
    session.guest->send(Packet(PacketKind::qualityRequest, 0, SharedBytes::fromText("Turbo")));
    ASSERT_TRUE(session.hostEvents.waitForPackets(PacketKind::qualityRequest, 1));
    session.guest->sendFile(Packet(PacketKind::fileOffer, 0, SharedBytes::fromText("late")));
    // Voice still arrives although no voice lane was announced, and no voice status is reported
    // for it. Its arrival also gives the late file packet time to show up if it were wrongly
    // delivered.
    session.guest->send(media(PacketKind::voice, 8, 1, 5));
    ASSERT_TRUE(session.hostEvents.waitForPackets(PacketKind::voice, 1));
    auto events = session.hostEvents.events();
    EXPECT_TRUE(events.filePackets.empty());
    EXPECT_TRUE(events.fileStatuses.empty());
    EXPECT_TRUE(events.voiceStatuses.empty());
    EXPECT_TRUE(session.guestEvents.events().voiceStatuses.empty());
}

TEST(LanLinkSession, HeartbeatsKeepAnIdleSessionAlive) {
    auto clock = std::make_shared<ManualClock>();
    Session session(fastEnvironment(clock));
    ASSERT_TRUE(session.start());
    // Forty-five seconds pass on the clock, in steps shorter than the limit,
    // each followed by a few keep-alive ticks.
    for (int step = 0; step < 3; ++step) {
        // Three steps of 15 make 45 seconds on the manual clock. The sleep is real time, because
        // advancing the clock gives the links' own threads no time to exchange keep-alives.
        clock->advance(15);
        sleepFor(0.5);
    }
    EXPECT_TRUE(session.hostEvents.events().closedReasons.empty());
    EXPECT_TRUE(session.guestEvents.events().closedReasons.empty());
    EXPECT_EQ(session.hostEvents.events().count(PacketKind::heartbeat), 0u);
}

TEST(LanLinkSession, WrongKeyFailsTheGuestAndTheHostStillTakesTheRightCaller) {
    auto key = randomKey();
    auto host = makeHost(key);
    LinkRecorder hostEvents(host);
    host->listen(0);
    ASSERT_TRUE(hostEvents.waitForListening());

    // This guest has a random key of its own, so the handshake fails before either side reports a
    // secure connection.
    auto wrong = makeGuest(randomKey());
    LinkRecorder wrongEvents(wrong);
    wrong->connect("127.0.0.1", hostEvents.port());
    auto reason = wrongEvents.waitForClosed();
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, tlsMismatch);
    EXPECT_EQ(wrongEvents.events().secureReady, 0);
    // The host learns of the failure on its own thread, perhaps after the guest has closed, so the
    // status is waited for. After that its list of closing reasons must still be empty.
    ASSERT_TRUE(hostEvents.waitFor([](auto& e) { return e.hasStatus(tlsMismatch); }));
    EXPECT_TRUE(hostEvents.events().closedReasons.empty());
    EXPECT_EQ(hostEvents.events().secureReady, 0);

    // Calls the same port with the right key. This works only because the failed handshake neither
    // ended the listener nor used up the host's one call.
    auto right = makeGuest(key);
    LinkRecorder rightEvents(right);
    right->connect("127.0.0.1", hostEvents.port());
    ASSERT_TRUE(hostEvents.waitForRequest());
    host->approve();
    EXPECT_TRUE(rightEvents.waitForApproved());
    host->close();
    right->close();
    hostEvents.waitForClosed();
    rightEvents.waitForClosed();
}

// Whichever side's deadline comes first ends the call; the other then sees
// its connection close.
TEST(LanLinkSession, ApprovalDeadlineEndsTheCallOnEitherSide) {
    const char* text = "Solicitud sin aceptar o conexión agotada. Crea otra invitación.";
    for (bool hostFirst : {true, false}) {
        SCOPED_TRACE(hostFirst ? "host first" : "guest first");
        // Only one side gets the 1.5-second limit; the other keeps the default of the fast
        // environment, which must be longer for the two runs to tell the sides apart.
        auto early = fastEnvironment();
        early.timing.approvalDeadline = 1.5;
        auto late = fastEnvironment();
        auto key = randomKey();
        auto host = makeHost(key, hostFirst ? early : late);
        auto guest = makeGuest(key, hostFirst ? late : early);
        LinkRecorder hostEvents(host), guestEvents(guest);
        host->listen(0);
        ASSERT_TRUE(hostEvents.waitForListening());
        guest->connect("127.0.0.1", hostEvents.port());
        ASSERT_TRUE(hostEvents.waitForRequest());
        // The side whose deadline ran out names the cause, while its peer only sees the connection
        // end and reports the general text.
        EXPECT_EQ((hostFirst ? hostEvents : guestEvents).waitForClosed(), std::optional<std::string>(text));
        EXPECT_EQ((hostFirst ? guestEvents : hostEvents).waitForClosed(),
                  std::optional<std::string>("La conexión se ha cerrado."));
        host->approve();  // too late: nothing happens
        // Something that must not happen cannot be waited for, so a short pause gives a wrong
        // approval time to appear before the count is read.
        sleepFor(0.05);
        EXPECT_EQ(hostEvents.events().approved, 0);
    }
}

TEST(LanLinkSession, CloseEndsOnceWithTheFirstReason) {
    auto host = makeHost(randomKey());
    LinkRecorder events(host);
    host->listen(0);
    ASSERT_TRUE(events.waitForListening());
    // Kept now because the port is probed after the link has closed.
    const auto port = events.port();
    host->close();
    // The second close, the approval and the packet all come after the first close and must leave
    // no trace: one reason, one closing call, one status.
    host->close();
    host->approve();
    host->send(Packet(PacketKind::controlGranted));
    ASSERT_EQ(events.waitForClosed(), std::optional<std::string>("Sesión detenida."));
    sleepFor(0.1);
    auto e = events.events();
    EXPECT_EQ(e.closedReasons.size(), 1u);
    EXPECT_EQ(e.closed, 1);
    EXPECT_EQ(std::count(e.statuses.begin(), e.statuses.end(), "Sesión detenida."), 1);
    // onStatus, onClosedReason, onClosed: in this order, last in the teardown.
    EXPECT_EQ(std::vector<std::string>(e.order.end() - 3, e.order.end()),
              (std::vector<std::string>{"status", "closedReason", "closed"}));
    // The listener is gone with it.
    asio::io_context io;
    // A plain socket tests the port from outside the link. On loopback a refused connection means
    // that nobody listens there any more, so the closing callback came after the listener was
    // released.
    asio::ip::tcp::socket probe(io);
    std::error_code error;
    probe.connect({asio::ip::address_v4::loopback(), port}, error);
    EXPECT_EQ(error, asio::error::connection_refused);
}

TEST(LanLinkSession, DiscardingProgramVideoAsksForAKeyframeInAnyState) {
    auto link = makeGuest(randomKey());
    LinkRecorder events(link);
    // The guest has not connected to anything yet, and the request for a keyframe is still
    // reported. The same holds below after closing, where the count goes from 1 to 2.
    link->discardPendingProgramVideo();
    ASSERT_TRUE(events.waitFor([](auto& e) { return e.backpressure == 1; }));
    link->close();
    events.waitForClosed();
    link->discardPendingProgramVideo();
    ASSERT_TRUE(events.waitFor([](auto& e) { return e.backpressure == 2; }));
}

// ---------------------------------------------------------------- set-up

TEST(LanLinkSetup, ConnectRefusesAddressesThatAreNotCanonicalPrivateIPv4) {
    // Each entry breaks one rule: port zero, a public address, a leading zero, a sign inside a
    // number, a name instead of digits. All of them end with the same reason.
    for (auto [host, port] : std::vector<std::pair<std::string, std::uint16_t>>{
             {"192.168.1.7", 0}, {"8.8.8.8", 5000}, {"010.0.0.1", 5000}, {"10.0.0.+1", 5000}, {"host.local", 5000}}) {
        SCOPED_TRACE(host);
        auto guest = makeGuest(randomKey());
        LinkRecorder events(guest);
        guest->connect(host, port);
        EXPECT_EQ(events.waitForClosed(), std::optional<std::string>("Dirección LAN inválida"));
    }
    auto guest = makeGuest(randomKey());
    LinkRecorder events(guest);
    // Address and port would both be acceptable here, so the refusal comes from the form of the
    // endpoint: this overload takes a discovered service, not a host and port.
    HostPortEndpoint endpoint;
    endpoint.host = HostPortEndpoint::IPv4{127, 0, 0, 1};
    endpoint.port = 4000;
    guest->connect(NetworkEndpoint(endpoint));
    EXPECT_EQ(events.waitForClosed(), std::optional<std::string>("Servicio local inválido."));
}

TEST(LanLinkSetup, PeerAdmission) {
    auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        HostPortEndpoint e;
        e.host = HostPortEndpoint::IPv4{a, b, c, d};
        e.port = 1;
        return NetworkEndpoint(e);
    };
    // The address starts as zeros and the bytes are copied over it, so a list may hold at most 16
    // bytes.
    auto v6 = [](std::initializer_list<std::uint8_t> bytes) {
        HostPortEndpoint e;
        HostPortEndpoint::IPv6 address{};
        std::copy(bytes.begin(), bytes.end(), address.begin());
        e.host = address;
        return NetworkEndpoint(e);
    };
    // Stores the host as plain text, which has to be parsed before it can be judged, unlike the
    // numeric forms above.
    auto name = [](std::string text) {
        HostPortEndpoint e;
        e.host = std::move(text);
        return NetworkEndpoint(e);
    };
    struct Case {
        const char* label;
        NetworkEndpoint endpoint;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"192.168.1.7", v4(192, 168, 1, 7), true},
        {"127.0.0.1", v4(127, 0, 0, 1), true},
        {"169.254.3.4", v4(169, 254, 3, 4), true},
        {"172.31.255.255", v4(172, 31, 255, 255), true},
        {"203.0.113.5", v4(203, 0, 113, 5), false},
        {"172.32.0.1", v4(172, 32, 0, 1), false},
        {"::ffff:192.168.1.7", v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 7}), true},
        {"::ffff:8.8.8.8", v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 8, 8, 8, 8}), false},
        {"fe80::1", v6({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), false},
        {"::192.168.1.7", v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 1, 7}), false},
        {"name 192.168.1.7%en0", name("192.168.1.7%en0"), true},
        {"name 10.0.0.1", name("10.0.0.1"), true},
        {"name 010.0.0.1", name("010.0.0.1"), false},
        {"name mac.local", name("mac.local"), false},
        {"service", NetworkEndpoint(ServiceEndpoint{"123456789012-x", "_nimbrel-vt._tcp", "local", 2}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(LANLink::isPrivatePeer(c.endpoint), c.admitted) << c.label;
}

TEST(LanLinkSetup, BusyPortIsRetriedTenTimesThenGivenUp) {
    asio::io_context io;
    // Opens, binds and listens at once, so the port stays taken until holder is closed.
    asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::any(), 0});
    const auto port = holder.local_endpoint().port();

    auto environment = fastEnvironment();
    environment.timing.bindRetryDelay = 0.02;
    auto host = makeHost(randomKey(), environment);
    LinkRecorder events(host);
    const auto started = std::chrono::steady_clock::now();
    host->listen(port);
    auto reason = events.waitForClosed();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "No se puede escuchar: " + std::make_error_code(std::errc::address_in_use).message());
    // Ten waits of 0.02 seconds give at least 0.2 seconds. Only the lower bound is checked, since
    // a busy machine may take longer.
    EXPECT_GE(elapsed, 10 * 0.02);  // ten retries, each after the delay
    EXPECT_TRUE(events.events().listening.empty());

    // A port that frees up during the retries is taken.
    environment.timing.bindRetryDelay = 0.1;
    auto patient = makeHost(randomKey(), environment);
    LinkRecorder patientEvents(patient);
    patient->listen(port);
    sleepFor(0.25);
    holder.close();
    ASSERT_TRUE(patientEvents.waitForListening());
    EXPECT_EQ(patientEvents.port(), port);
    patient->close();
    patientEvents.waitForClosed();
}

TEST(LanLinkSetup, TheNameIsCutToEightyCharactersAndToWhatAFrameHolds) {
    struct Case {
        std::string name;
        std::size_t graphemes;
    };
    // One letter plus ten accents of two bytes each gives 1 + 20 = 21 bytes.
    std::string accented = "a";  // one character of 21 bytes: a letter and ten combining accents
    for (int i = 0; i < 10; ++i) accented += "\xCC\x81";
    std::string longAccents;
    for (int i = 0; i < 80; ++i) longAccents += accented;
    std::string emoji;
    for (int i = 0; i < 90; ++i) emoji += "\xF0\x9F\x98\x80";
    // The first two names hit the limit of 80 characters; eighty emoji take only 320 bytes. The
    // accented name has 80 characters but 80 × 21 = 1680 bytes, so the limit of 1024 bytes
    // decides: 1024 / 21 = 48 characters, or 1008 bytes.
    for (const auto& c : std::vector<Case>{{std::string(100, 'a'), 80}, {emoji, 80}, {longAccents, 1024 / 21}}) {
        auto key = randomKey();
        auto host = makeHost(key);
        auto guest = LANLink::create(LANLink::Role::guest, key, c.name, std::nullopt, "", LANLinkKind::session, fastEnvironment());
        LinkRecorder hostEvents(host), guestEvents(guest);
        host->listen(0);
        ASSERT_TRUE(hostEvents.waitForListening());
        guest->connect("127.0.0.1", hostEvents.port());
        ASSERT_TRUE(hostEvents.waitForRequest());
        const auto name = hostEvents.events().requests.front();
        EXPECT_EQ(Text::graphemeCount(name), c.graphemes);
        EXPECT_LE(name.size(), 1024u);
        // The received name must be an exact prefix of the original. Together with the character
        // count this shows that the cut fell between characters and added nothing.
        EXPECT_EQ(name, c.name.substr(0, name.size()));
        host->close();
        guest->close();
        guestEvents.waitForClosed();
    }
}

// ---------------------------------------------------------------- discovery

TEST(LanLinkDiscovery, HostIsAdvertisedUntilItApprovesAndFoundByItsService) {
    auto discovery = std::make_shared<FakeDiscovery>();
    auto environment = fastEnvironment();
    environment.discovery = discovery;
    const std::string name = std::string(hostID()) + "-0123456789abcdef0123456789abcdef";
    auto key = randomKey();
    auto host = LANLink::create(LANLink::Role::host, key, "Anfitrión", name, hostID(), LANLinkKind::session, environment);
    LinkRecorder hostEvents(host);
    host->listen(0);
    ASSERT_TRUE(hostEvents.waitForListening());
    auto advertised = discovery->advertised();
    ASSERT_EQ(advertised.size(), 1u);
    EXPECT_EQ(advertised[0].name, name);
    EXPECT_EQ(advertised[0].type, "_nimbrel-vt._tcp");
    EXPECT_EQ(advertised[0].port, hostEvents.port());

    ServiceEndpoint found{name, "_nimbrel-vt._tcp", "local", 1};
    // The guest is given only the service name; the fake directory supplies the address and the
    // real port, so the call succeeds only if the link resolves the name.
    discovery->setAddress(name, ResolvedService{{127, 0, 0, 1}, hostEvents.port()});
    auto guest = makeGuest(key, environment, hostID());
    LinkRecorder guestEvents(guest);
    guest->connect(NetworkEndpoint(found));
    ASSERT_TRUE(hostEvents.waitForRequest());
    host->approve();
    EXPECT_TRUE(guestEvents.waitForApproved());
    // Checked without a wait: by the time the guest has heard of its approval, the host must
    // already have withdrawn its advert.
    EXPECT_TRUE(discovery->advertised().empty());
    host->close();
    guest->close();
    guestEvents.waitForClosed();
    hostEvents.waitForClosed();
}

TEST(LanLinkDiscovery, ResolvedAddressMustBePrivate) {
    auto discovery = std::make_shared<FakeDiscovery>();
    auto environment = fastEnvironment();
    environment.discovery = discovery;
    struct Case {
        const char* label;
        std::optional<ResolvedService> address;
        std::string reason;
    };
    // The first service resolves to a public address and is refused like a typed one. The second
    // was never given an address, so the search runs into its time limit.
    for (const Case& c : {Case{"public address", ResolvedService{{203, 0, 113, 5}, 4000}, "Dirección LAN inválida"},
                          Case{"not resolved", std::nullopt,
                               "Conexión fallida. Comprueba invitación, red y permisos. Timeout reached"}}) {
        SCOPED_TRACE(c.label);
        const std::string name = std::string(c.label) + "-host";
        if (c.address) discovery->setAddress(name, *c.address);
        auto guest = makeGuest(randomKey(), environment);
        LinkRecorder events(guest);
        guest->connect(NetworkEndpoint(ServiceEndpoint{name, "_nimbrel-vt._tcp", "local", 1}));
        EXPECT_EQ(events.waitForClosed(), std::optional<std::string>(c.reason));
        // Closing reports its reason as a status too, so a single status means that no connecting
        // message came before it.
        EXPECT_TRUE(events.events().statuses.size() == 1);  // no attempt to reach it
    }
}

}  // namespace
}  // namespace tessam::test
