/*
 * Tests the rules of a LAN link by putting a scripted peer at one end and a real link at the
 * other. The peer writes packets, well formed or broken, in whatever order a case needs; a
 * recorder attached to the link collects what it delivers, reports and closes with, and the tests
 * read their verdict from there. Most sessions go through connection, hello and approval before
 * the rule under test is tried. Tables of cases cover what host and guest accept, and longer tests
 * cover queues, deadlines and side links. Write, connect and accept calls return something truthy
 * on failure, hence the many ASSERT_FALSE checks around them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/text.h"
#include "lan/host_with_raw_guest.h"
#include "lan/lan_test_support.h"
#include "lan/link_recorder.h"
#include "lan/raw_peer.h"
#include "media/h264_video_packet.h"
#include "wire/remote_cursor.h"
#include "wire/side_link_offer.h"

namespace tessam::test {
namespace {

// The tests compare these texts whole with the reason or status the link reports, so a change of
// wording in the link has to be repeated here.
constexpr const char* invalidMessage = "Mensaje no válido. Conexión cerrada.";
constexpr const char* goodbyeText = "El otro equipo ha terminado la sesión.";
constexpr const char* voiceFallback = "Voz por canal compartido · canal independiente no disponible";

// Sleeps in real time, whatever a ManualClock says. Mostly used before checking that something did
// not happen, since an absence gives no event to wait for.
void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Without a body the payload is empty, which several cases rely on, such as the empty hello and
// the bare goodbye.
Packet text(PacketKind kind, const std::string& body = "") { return Packet(kind, 0, SharedBytes::fromText(body)); }
// For packets whose size or kind matters but not their content. The fill byte lets a caller tell
// one payload from another.
Packet sized(PacketKind kind, std::size_t size, std::uint8_t fill = 7) {
    return Packet(kind, 0, SharedBytes(Bytes(size, fill)));
}
Packet cursor(double x, double y) {
    RemoteCursor body;
    body.x = x;
    body.y = y;
    // encoded() may yield nothing. The packet then goes out with an empty payload, so the helper
    // itself never dereferences an empty result.
    auto encoded = body.encoded();
    return Packet(PacketKind::cursorState, 0, SharedBytes(encoded ? *encoded : Bytes{}));
}
// Port and secret size are free so that cases can break one at a time: port 0 with 32 bytes, or
// port 4000 with 31 bytes.
Packet offer(PacketKind kind, std::uint16_t port, std::size_t secretSize) {
    SideLinkOffer body{port, Bytes(secretSize, 3)};
    return Packet(kind, 0, SharedBytes(body.encoded()));
}
// A pairing offer from a fixed, well-formed ID, so that the feature list is the one thing that
// differs between cases.
Packet features(std::vector<std::string> list) { return pairing("210987654321", std::move(list)); }

// A guest link and a scripted host that accepted it.
struct GuestWithRawHost {
    // With an empty expected ID the guest takes any accepted payload, as for a connection by
    // invitation; otherwise the payload has to match.
    explicit GuestWithRawHost(LANLinkEnvironment environment = fastEnvironment(), std::string expected = "")
        : key(randomKey()),
          guest(makeGuest(key, environment, std::move(expected))),
          events(guest),
          peer(key, PskTls::Side::server) {}
    // The close is awaited for up to five seconds while the recorder and the peer still exist,
    // because members are destroyed only after this body has run.
    ~GuestWithRawHost() {
        guest->close();
        events.waitForClosed(5);
    }

    // Listening comes first because it yields the port the guest dials. Returns true once the
    // guest's hello has arrived, which leaves the link connected but not yet approved.
    bool connect() {
        auto port = peer.listen();
        guest->connect("127.0.0.1", port);
        if (peer.accept()) return false;
        peer.startReading();
        return peer.waitForPacket(PacketKind::hello);
    }
    // Stops at the first step that fails. The accepted packet is written only after the hello has
    // been seen, and the result is true once the guest itself reports approval.
    bool approve(const std::string& id = "123456789012") {
        return connect() && !peer.write(text(PacketKind::accepted, id)) && events.waitForApproved();
    }

    // The order of these members matters: they are initialised as declared, so the key has to
    // exist before the guest and the peer that use it, and the guest before the recorder that
    // attaches to it.
    Bytes key;
    std::shared_ptr<LANLink> guest;
    LinkRecorder events;
    RawPeer peer;
};

// What a packet may lead to: it is delivered and the link goes on, the link closes with
// invalidMessage, or the packet is swallowed and the link goes on.
enum class Outcome { deliver, end, drop };

// One row of a rule table. The row names the packets that prepare the link, the packet under test
// and the expected outcome.
struct RuleCase {
    const char* label;
    std::vector<Packet> before;  // sent first and expected to pass
    Packet packet;
    Outcome outcome;
    // Turns switching on through the link's own method instead of a feature offered by the peer.
    // Called on an approved link, since a guest does not remember a request made earlier.
    bool enableSwitching = false;
};

// Sends the case's packets over an approved link and checks the outcome.
void runCase(const RuleCase& c, RawPeer& peer, LANLink& link, LinkRecorder& events) {
    SCOPED_TRACE(c.label);
    if (c.enableSwitching) link.enableScreenSwitching();
    // Approval may already have left packets in the record, so the wait below counts from this
    // number and not from zero.
    const std::size_t already = events.events().packets.size();  // the guest's `accepted`
    // A failed ASSERT leaves this function only, not the test that called it, so the table goes on
    // with its next case.
    for (const auto& packet : c.before) ASSERT_FALSE(peer.write(packet));
    // Waiting here ensures the preparation has been handled before the packet under test is sent.
    // Malformed offers count as well: they are expected to be delivered even though they change
    // nothing.
    ASSERT_TRUE(events.waitFor([&](auto& e) { return e.packets.size() >= already + c.before.size(); }));
    // Preparation may contain the same kind as the packet under test, so the count is taken now
    // and subtracted later.
    const std::size_t before = events.events().count(c.packet.kind);
    ASSERT_FALSE(peer.write(c.packet));
    // A voice packet behind it shows whether the link went on.
    const bool probeIsSameKind = c.packet.kind == PacketKind::voice;
    // Packets arrive in order, so once the probe is recorded the fate of the packet before it is
    // settled. That makes a drop provable without a sleep.
    ASSERT_FALSE(peer.write(sized(PacketKind::voice, 8)));
    // If the case itself sends voice, two voice packets must arrive: starting from 0, the count
    // has to exceed 1. For other kinds one probe is enough. A closed link ends the wait too, as
    // its probe will not come.
    ASSERT_TRUE(events.waitFor([&](auto& e) {
        return e.count(PacketKind::voice) > (probeIsSameKind ? before + 1 : 0) || !e.closedReasons.empty();
    }));
    auto e = events.events();
    // The probe is taken out when it is of the same kind. For the voice case that gives 2 - 0 - 1
    // = 1 delivered.
    const std::size_t delivered = e.count(c.packet.kind) - before - (probeIsSameKind ? 1 : 0);
    switch (c.outcome) {
        case Outcome::deliver:
            EXPECT_TRUE(e.closedReasons.empty());
            EXPECT_EQ(delivered, 1u);
            break;
        case Outcome::drop:
            EXPECT_TRUE(e.closedReasons.empty());
            EXPECT_EQ(delivered, 0u);
            break;
        // The link must close exactly once, deliver neither the offending packet nor the probe
        // behind it, and also end the connection as seen by the peer.
        case Outcome::end:
            ASSERT_EQ(e.closedReasons.size(), 1u);
            EXPECT_EQ(e.closedReasons[0], invalidMessage);
            EXPECT_EQ(e.count(c.packet.kind), before);
            EXPECT_EQ(e.count(PacketKind::voice), 0u);
            EXPECT_TRUE(peer.waitForEnd());
            break;
    }
}

// ---------------------------------------------------------------- host

TEST(LanLinkHostRules, AfterApproval) {
    // Kept in a variable because three rows start from it: capability in force, capability
    // cleared, and capability untouched by a malformed offer.
    const Packet pairingQuality = features({"quality-v1"});
    // Rows go from the plain link to links with capabilities. The pairs matter most: the same
    // packet ends the link without the feature and passes with it. Cursor positions include the
    // edges, so 1.0 passes while 1.0000001 ends the link. An offer without features clears
    // capabilities but leaves switching on, and an invalid offer with an empty list must not clear
    // anything.
    const std::vector<RuleCase> cases = {
        {"voice", {}, sized(PacketKind::voice, 8), Outcome::deliver},
        {"input", {}, text(PacketKind::input, "{}"), Outcome::deliver},
        {"controlRequest", {}, text(PacketKind::controlRequest), Outcome::deliver},
        {"recording kinds", {}, text(PacketKind::recordClockReply, "x"), Outcome::deliver},
        {"heartbeat", {}, text(PacketKind::heartbeat), Outcome::drop},
        {"video", {}, sized(PacketKind::video, 100), Outcome::end},
        {"program", {}, sized(PacketKind::program, 8), Outcome::end},
        {"controlGranted", {}, text(PacketKind::controlGranted), Outcome::end},
        {"screenOffer", {}, text(PacketKind::screenOffer), Outcome::end},
        {"hello", {}, text(PacketKind::hello, "again"), Outcome::end},
        {"accepted", {}, text(PacketKind::accepted), Outcome::end},
        {"voiceOffer", {}, offer(PacketKind::voiceOffer, 4000, 32), Outcome::end},
        {"fileChannelOffer", {}, offer(PacketKind::fileChannelOffer, 4000, 32), Outcome::end},
        {"file kind on the main link", {}, text(PacketKind::fileOffer, "{}"), Outcome::end},
        {"opusVoice", {}, sized(PacketKind::opusVoice, 10), Outcome::end},
        {"qualityState without the capability", {}, text(PacketKind::qualityState, "Turbo"), Outcome::end},
        {"qualityState with it", {pairingQuality}, text(PacketKind::qualityState, "Turbo"), Outcome::deliver},
        {"cursor without the capability", {}, cursor(0.5, 0.5), Outcome::end},
        {"cursor on the edges", {features({"cursor-v1"})}, cursor(1.0, 0.0), Outcome::deliver},
        {"cursor beyond the edge", {features({"cursor-v1"})}, cursor(1.0000001, 0.0), Outcome::end},
        {"cursor below the edge", {features({"cursor-v1"})}, cursor(0.0, -0.0000001), Outcome::end},
        {"cursor that is not JSON", {features({"cursor-v1"})}, text(PacketKind::cursorState, "{"), Outcome::end},
        {"video while switching screens",
         {features({"screen-switch-v1"})},
         sized(PacketKind::video, 100),
         Outcome::deliver},
        {"screenOffer while switching",
         {features({"screen-switch-v1"})},
         text(PacketKind::screenOffer),
         Outcome::deliver},
        {"switching is kept by an offer without features",
         {features({"screen-switch-v1"}), pairing("210987654321", std::nullopt)},
         text(PacketKind::controlGranted),
         Outcome::deliver},
        {"capabilities are cleared by an offer without features",
         {pairingQuality, pairing("210987654321", std::nullopt)},
         text(PacketKind::qualityState, "Turbo"),
         Outcome::end},
        {"a malformed offer changes nothing",
         {pairingQuality, text(PacketKind::pairing, "{not json")},
         text(PacketKind::qualityRequest, "Turbo"),
         Outcome::deliver},
        {"an invalid offer changes nothing",
         {features({"cursor-v1"}), pairing("12345", std::vector<std::string>{})},
         cursor(0.1, 0.1),
         Outcome::deliver},
        {"switching enabled by the owner", {}, sized(PacketKind::program, 8), Outcome::deliver, true},
        {"opus while switching", {features({"screen-switch-v1"})}, sized(PacketKind::opusProgram, 10), Outcome::end},
    };
    for (const auto& c : cases) {
        // Each case gets a new link, because an ended session or a capability left over from one
        // row would decide the next.
        HostWithRawGuest fixture;
        ASSERT_TRUE(fixture.approve()) << c.label;
        runCase(c, fixture.peer, *fixture.host, fixture.events);
    }
}

// The host has received a hello and waits for its owner's decision. In this state even a heartbeat
// ends the link, although the same packet is merely dropped after approval.
TEST(LanLinkHostRules, RequestedHostEndsOnAnythingButItsApproval) {
    struct Case {
        const char* label;
        Packet packet;
        const char* reason;
    };
    for (const Case& c : {Case{"second hello", text(PacketKind::hello, "otra vez"), invalidMessage},
                          Case{"heartbeat", text(PacketKind::heartbeat), invalidMessage},
                          Case{"voice", sized(PacketKind::voice, 8), invalidMessage},
                          Case{"goodbye", text(PacketKind::goodbye), goodbyeText}}) {
        SCOPED_TRACE(c.label);
        HostWithRawGuest fixture;
        ASSERT_TRUE(fixture.request());
        ASSERT_FALSE(fixture.peer.write(c.packet));
        EXPECT_EQ(fixture.events.waitForClosed(), std::optional<std::string>(c.reason));
        // An approval that comes after the close must have no effect. The short sleep gives a
        // wrong one time to show up.
        fixture.host->approve();
        sleepFor(0.05);
        EXPECT_EQ(fixture.events.events().approved, 0);
    }
}

// The name is limited by characters, not bytes: 80 characters of four bytes make 320 bytes and
// still pass, while 81 plain letters are refused in the next test.
TEST(LanLinkHostRules, HelloNames) {
    std::string eighty;
    for (int i = 0; i < 80; ++i) eighty += "\xF0\x9F\x98\x80";  // four bytes each
    struct Case {
        const char* label;
        std::string name;
        std::string shown;
    };
    // The name with the override is split into two literals because a hex escape takes in every
    // hex digit that follows, and the e of evil would become part of it.
    for (const Case& c :
         {Case{"eighty four-byte characters", eighty, eighty}, Case{"control characters only", "\x01\x02\x7F", ""},
          Case{"bidirectional override removed",
               "Ana\xE2\x80\xAE"
               "evil",
               "Anaevil"},
          Case{"one character", "A", "A"}}) {
        SCOPED_TRACE(c.label);
        HostWithRawGuest fixture;
        ASSERT_TRUE(fixture.request(c.name));
        EXPECT_EQ(fixture.events.events().requests, std::vector<std::string>{c.shown});
    }
}

// Before a valid `hello` the host only drops the failed connection: it keeps
// listening and the real caller still gets through.
TEST(LanLinkHostRules, FailuresBeforeHelloLeaveTheHostListening) {
    auto environment = fastEnvironment();
    // Short deadlines keep the test quick. The silent callers below stay connected for 1.3 and 2.3
    // seconds, just past the 1.0 and 2.0 set here.
    environment.timing.tlsDeadline = 1.0;
    environment.timing.approvalDeadline = 2.0;
    auto key = randomKey();
    auto host = makeHost(key, environment);
    LinkRecorder events(host);
    host->listen(0);
    ASSERT_TRUE(events.waitForListening());
    const auto port = events.port();

    struct Case {
        const char* label;
        // Results of the calls inside are ignored on purpose: a case is judged by the status the
        // host reports.
        std::function<void(RawPeer&)> act;
        std::string status;  // reported, prefix
    };
    // All cases run against the same host and port, which is the point: each failure must leave it
    // able to take the next caller. Passing false to connect leaves out the TLS handshake.
    const std::vector<Case> cases = {
        {"heartbeat first",
         [&](RawPeer& p) {
             p.connect(port);
             p.write(text(PacketKind::heartbeat));
         },
         invalidMessage},
        {"media first",
         [&](RawPeer& p) {
             p.connect(port);
             p.write(sized(PacketKind::video, 50));
         },
         invalidMessage},
        {"empty hello",
         [&](RawPeer& p) {
             p.connect(port);
             p.write(text(PacketKind::hello));
         },
         invalidMessage},
        {"81 characters",
         [&](RawPeer& p) {
             p.connect(port);
             p.write(text(PacketKind::hello, std::string(81, 'x')));
         },
         invalidMessage},
        {"not UTF-8",
         [&](RawPeer& p) {
             p.connect(port);
             p.write(text(PacketKind::hello, "\xC3\x28"));
         },
         invalidMessage},
        {"broken frame",
         [&](RawPeer& p) {
             p.connect(port);
             p.writeRaw(Bytes{0, 0, 0, 8, 1});
         },
         invalidMessage},
        {"goodbye first",
         [&](RawPeer& p) {
             p.connect(port);
             p.write(text(PacketKind::goodbye));
         },
         goodbyeText},
        {"closes after TLS",
         [&](RawPeer& p) {
             p.connect(port);
             p.abort();
         },
         "La conexión se ha cerrado."},
        {"port scan",
         [&](RawPeer& p) {
             p.connect(port, false);
             p.abort();
         },
         "Conexión fallida. Comprueba invitación, red y permisos. "},
        {"no TLS at all",
         [&](RawPeer& p) {
             p.connect(port, false);
             sleepFor(1.3);
         },
         "No se pudo completar la conexión cifrada. Revisa red e invitación."},
        {"TLS but never a hello",
         [&](RawPeer& p) {
             p.connect(port);
             sleepFor(2.3);
         },
         "Solicitud sin aceptar o conexión agotada. Crea otra invitación."},
    };
    // Counts statuses that begin with the prefix; rfind with position 0 looks for a match at the
    // start only. A prefix is used because a status may go on with further detail.
    auto reports = [](const LinkRecorder::Events& e, const std::string& prefix) {
        std::size_t n = 0;
        for (const auto& status : e.statuses) n += status.rfind(prefix, 0) == 0;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Several cases expect the same text, so the old count is taken before acting. Otherwise a
        // status left by an earlier case would satisfy the wait.
        const std::size_t earlier = reports(events.events(), c.status);
        {
            // The peer lives in its own block, so its connection is gone before the next case
            // dials the host.
            RawPeer peer(key);
            c.act(peer);
            ASSERT_TRUE(events.waitFor([&](auto& e) { return reports(e, c.status) > earlier; }, 5));
        }
        // A failed caller may cause a status but must not close the link as a whole.
        EXPECT_TRUE(events.events().closedReasons.empty());
    }
    // The real caller, at last.
    RawPeer guest(key);
    ASSERT_FALSE(guest.connect(port));
    guest.startReading();
    ASSERT_FALSE(guest.write(text(PacketKind::hello, "Invitado")));
    ASSERT_TRUE(events.waitForRequest());
    host->approve();
    EXPECT_TRUE(guest.waitForPacket(PacketKind::accepted));
    // Earlier callers completed TLS as well, so reporting it for each connection would give a
    // higher number.
    EXPECT_EQ(events.events().secureReady, 1);  // reported once for the link
    host->close();
    events.waitForClosed();
}

// A waiting request holds the host's single place. The second caller has the right key and is
// still refused, and the first can be approved afterwards as if nothing had happened.
TEST(LanLinkHostRules, SecondCallerIsTurnedAwayWhileOneIsConnected) {
    HostWithRawGuest fixture;
    ASSERT_TRUE(fixture.request());
    RawPeer second(fixture.key);
    EXPECT_TRUE(second.connect(fixture.events.port()));  // the handshake finds the connection closed
    auto events = fixture.events.events();
    EXPECT_TRUE(events.closedReasons.empty());
    EXPECT_EQ(events.requests.size(), 1u);
    fixture.host->approve();
    EXPECT_TRUE(fixture.peer.waitForPacket(PacketKind::accepted));
}

TEST(LanLinkHostRules, GoodbyeEndsTheSessionAndNothingAfterItIsDelivered) {
    HostWithRawGuest fixture;
    ASSERT_TRUE(fixture.approve());
    // The three packets go out in one write, so the last voice packet is already behind the
    // goodbye when the host handles it. A count of one shows that the first was delivered and the
    // last was not.
    ASSERT_FALSE(
        fixture.peer.write({sized(PacketKind::voice, 8), text(PacketKind::goodbye), sized(PacketKind::voice, 8)}));
    EXPECT_EQ(fixture.events.waitForClosed(), std::optional<std::string>(goodbyeText));
    EXPECT_EQ(fixture.events.events().count(PacketKind::voice), 1u);
}

// With a manual clock the whole burst falls into one window, however long the real delivery takes.
TEST(LanLinkHostRules, EightHundredPacketsInOneSecondPassThe801stEnds) {
    auto clock = std::make_shared<ManualClock>();
    HostWithRawGuest fixture(fastEnvironment(clock));
    ASSERT_TRUE(fixture.approve());
    // Moves past the second in which the hello arrived, so that packets from the set-up do not use
    // up part of the 800.
    clock->advance(1.5);  // a fresh window
    std::vector<Packet> burst(800, sized(PacketKind::voice, 8));
    ASSERT_FALSE(fixture.peer.write(burst));
    ASSERT_TRUE(fixture.events.waitForPackets(PacketKind::voice, 800));
    // Gives the link time to close wrongly before the check that exactly 800 are still allowed.
    sleepFor(0.1);
    EXPECT_TRUE(fixture.events.events().closedReasons.empty());
    ASSERT_FALSE(fixture.peer.write(sized(PacketKind::voice, 8)));
    EXPECT_EQ(fixture.events.waitForClosed(), std::optional<std::string>(invalidMessage));
    EXPECT_EQ(fixture.events.events().count(PacketKind::voice), 800u);
}

TEST(LanLinkHostRules, SilentPeerIsHeartbeatedThenGivenUpAfterThirtySeconds) {
    auto clock = std::make_shared<ManualClock>();
    HostWithRawGuest fixture(fastEnvironment(clock));
    ASSERT_TRUE(fixture.approve());
    ASSERT_TRUE(fixture.peer.waitForPacket(PacketKind::heartbeat, 3));
    // Stays just under the limit; the 0.2 added afterwards brings the silence to 30.1 seconds. The
    // sleep between gives the link real time to act on the moved clock.
    clock->advance(29.9);
    sleepFor(0.3);
    EXPECT_TRUE(fixture.events.events().closedReasons.empty());
    clock->advance(0.2);
    EXPECT_EQ(fixture.events.waitForClosed(), std::optional<std::string>("El otro equipo ha dejado de responder."));
    EXPECT_TRUE(fixture.peer.waitForEnd());
}

// The peer stops reading: the write in flight backs up behind the socket.
void backUpWrites(HostWithRawGuest& fixture) {
    fixture.peer.pauseReading();
    for (int i = 0; i < 48; ++i) {
        fixture.host->send(sized(PacketKind::controlGranted, 1'000));
        fixture.host->send(sized(PacketKind::video, 1'000'000, static_cast<std::uint8_t>(i)));
        sleepFor(0.005);
    }
    sleepFor(0.2);
}

TEST(LanLinkSending, ControlQueueOverflowEndsTheSession) {
    HostWithRawGuest fixture;
    ASSERT_TRUE(fixture.approve());
    fixture.host->enableScreenSwitching();
    backUpWrites(fixture);
    // Shows that the 48 control packets sent so far did not end the session, so the close below
    // comes from the 130 that follow.
    ASSERT_TRUE(fixture.events.events().closedReasons.empty());
    for (int i = 0; i < 130; ++i) fixture.host->send(text(PacketKind::controlGranted));
    EXPECT_EQ(fixture.events.waitForClosed(),
              std::optional<std::string>("Demasiados eventos de control pendientes. Sesión detenida."));
}

TEST(LanLinkSending, WriteStuckForThirtySecondsEndsTheSession) {
    auto clock = std::make_shared<ManualClock>();
    HostWithRawGuest fixture(fastEnvironment(clock));
    ASSERT_TRUE(fixture.approve());
    backUpWrites(fixture);
    ASSERT_TRUE(fixture.events.events().closedReasons.empty());
    // The clock jumps past thirty seconds while a write is still pending. The expected reason is
    // the one for a saturated network, not the one for a peer that stopped answering.
    clock->advance(30.5);
    EXPECT_EQ(fixture.events.waitForClosed(),
              std::optional<std::string>("Red saturada. Sesión detenida para evitar acumulación."));
}

// A control packet sent while a long frame is on its way and more wait
// behind it goes out right after that frame, never inside it.
TEST(LanLinkSending, ControlOvertakesWaitingVideoButNotTheFrameOnItsWay) {
    HostWithRawGuest fixture;
    ASSERT_TRUE(fixture.approve());
    fixture.peer.pauseReading();
    std::vector<Packet> frames;
    for (std::uint8_t i = 1; i <= 4; ++i) {
        // Keyframes of the compressed kind, so the send queue keeps every one.
        Bytes payload(1'000'000, i);
        std::copy(std::begin(H264VideoPacket::magic), std::end(H264VideoPacket::magic), payload.begin());
        payload[4] = 1;
        // The frame number serves as both pts and fill byte, so a received frame can be matched
        // with the one sent.
        frames.emplace_back(PacketKind::video, i, SharedBytes(std::move(payload)));
        fixture.host->send(frames.back());
    }
    // The first frame cannot fit in the socket buffers of a peer that does not read.
    fixture.host->send(text(PacketKind::controlGranted, "ahora"));
    // Leaves time for the control packet to be queued behind the stalled first frame before
    // reading starts again.
    sleepFor(0.1);
    fixture.peer.resumeReading();
    // Once the fourth frame is here, a control packet in its proper place has arrived too, so the
    // list read below is complete.
    ASSERT_TRUE(fixture.peer.waitForPacket(PacketKind::video, frames.size()));

    std::vector<double> order;  // video: its pts; the control: -1
    for (const auto& packet : fixture.peer.packets()) {
        if (packet.kind == PacketKind::video) {
            ASSERT_LE(packet.pts, frames.size());
            // Comparing whole payloads shows that nothing was written into the middle of a frame.
            // The frame with pts 3 is compared with frames[2].
            EXPECT_TRUE(packet.payload == frames[static_cast<std::size_t>(packet.pts) - 1].payload);
            order.push_back(packet.pts);
        } else if (packet.kind == PacketKind::controlGranted) {
            order.push_back(-1);
        }
    }
    // The control packet was sent last but comes second: behind frame 1, which was already being
    // written, and ahead of the three that waited.
    EXPECT_EQ(order, (std::vector<double>{1, -1, 2, 3, 4}));
    EXPECT_TRUE(fixture.events.events().closedReasons.empty());
}

TEST(LanLinkSending, NothingIsSentBeforeApprovalButTheGuestsOwnHello) {
    GuestWithRawHost fixture;
    // Sent before there is even a connection. The count of one packet below shows that it was not
    // held back and sent after the hello.
    fixture.guest->send(text(PacketKind::controlRequest));
    ASSERT_TRUE(fixture.connect());
    sleepFor(0.1);
    auto packets = fixture.peer.packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].kind, PacketKind::hello);
    // The guest's hello carries its ID in groups of three digits, followed by its name.
    EXPECT_EQ(packets[0].payload.text(), "210 987 654 321 · Invitado");
    EXPECT_EQ(packets[0].pts, 0);
}

// ---------------------------------------------------------------- guest

TEST(LanLinkGuestRules, AfterApproval) {
    // The mirror of the host table: media and control grants now pass, while input and control
    // requests end the link unless screens are being switched. Broken voice offers come with the
    // capability in place, so that the port, the key length or the JSON is what gets them refused.
    // The voice capability does not cover a file offer.
    const std::vector<RuleCase> cases = {
        {"video", {}, sized(PacketKind::video, 100), Outcome::deliver},
        {"program", {}, sized(PacketKind::program, 16), Outcome::deliver},
        {"controlGranted", {}, text(PacketKind::controlGranted, "epoch"), Outcome::deliver},
        {"controlRevoked", {}, text(PacketKind::controlRevoked), Outcome::deliver},
        {"recordClockProbe", {}, text(PacketKind::recordClockProbe), Outcome::deliver},
        {"input", {}, text(PacketKind::input, "{}"), Outcome::end},
        {"controlRequest", {}, text(PacketKind::controlRequest), Outcome::end},
        {"input while switching screens",
         {features({"screen-switch-v1"})},
         text(PacketKind::input, "{}"),
         Outcome::deliver},
        {"voiceOffer without the capability", {}, offer(PacketKind::voiceOffer, 4000, 32), Outcome::end},
        {"voiceOffer on port 0", {features({"voice-channel-v1"})}, offer(PacketKind::voiceOffer, 0, 32), Outcome::end},
        {"voiceOffer with a short key",
         {features({"voice-channel-v1"})},
         offer(PacketKind::voiceOffer, 4000, 31),
         Outcome::end},
        {"voiceOffer that is not JSON",
         {features({"voice-channel-v1"})},
         text(PacketKind::voiceOffer, "{"),
         Outcome::end},
        {"fileChannelOffer without the capability",
         {features({"voice-channel-v1"})},
         offer(PacketKind::fileChannelOffer, 4000, 32),
         Outcome::end},
        {"file kind on the main link", {}, sized(PacketKind::fileChunk, 25), Outcome::end},
        {"opusProgram", {}, sized(PacketKind::opusProgram, 5), Outcome::end},
    };
    for (const auto& c : cases) {
        GuestWithRawHost fixture;
        ASSERT_TRUE(fixture.approve()) << c.label;
        runCase(c, fixture.peer, *fixture.guest, fixture.events);
    }
}

TEST(LanLinkGuestRules, AcceptedMustCarryTheExpectedID) {
    struct Case {
        const char* label;
        std::string expected;
        std::string sent;
        bool approved;
    };
    // The wrong ID differs in its last digit alone. An empty payload is refused when an ID is
    // expected but passes by invitation, where the content does not matter.
    for (const Case& c :
         {Case{"right ID", "123456789012", "123456789012", true},
          Case{"other ID", "123456789012", "123456789013", false},
          Case{"empty payload for an expected ID", "123456789012", "", false},
          Case{"any payload by invitation", "", "whatever", true}, Case{"empty payload by invitation", "", "", true}}) {
        SCOPED_TRACE(c.label);
        GuestWithRawHost fixture(fastEnvironment(), c.expected);
        ASSERT_TRUE(fixture.connect());
        ASSERT_FALSE(fixture.peer.write(text(PacketKind::accepted, c.sent)));
        if (c.approved) {
            EXPECT_TRUE(fixture.events.waitForApproved());
        } else {
            EXPECT_EQ(fixture.events.waitForClosed(), std::optional<std::string>(invalidMessage));
            EXPECT_EQ(fixture.events.events().approved, 0);
        }
    }
}

TEST(LanLinkGuestRules, ScreenSwitchingAskedBeforeApprovalIsNotRemembered) {
    GuestWithRawHost fixture;
    fixture.guest->enableScreenSwitching();
    ASSERT_TRUE(fixture.approve());
    // Input is a violation for a guest that is not switching screens, so the close proves that the
    // early request left nothing behind.
    ASSERT_FALSE(fixture.peer.write(text(PacketKind::input, "{}")));
    EXPECT_EQ(fixture.events.waitForClosed(), std::optional<std::string>(invalidMessage));
}

TEST(LanLinkGuestRules, TlsDeadlineEndsAGuestWhoseHostNeverAnswers) {
    auto environment = fastEnvironment();
    environment.timing.tlsDeadline = 0.3;
    GuestWithRawHost fixture(environment);
    auto port = fixture.peer.listen();
    fixture.guest->connect("127.0.0.1", port);
    // Takes the TCP connection but leaves out the TLS handshake, so the guest is connected and
    // gets no answer until its 0.3 seconds are over.
    ASSERT_FALSE(fixture.peer.accept(false));
    EXPECT_EQ(fixture.events.waitForClosed(),
              std::optional<std::string>("No se pudo completar la conexión cifrada. Revisa red e invitación."));
}

TEST(LanLinkGuestRules, RefusedConnectionWaitsForTheNetworkUntilTheDeadline) {
    auto environment = fastEnvironment();
    environment.timing.tlsDeadline = 0.4;
    auto guest = makeGuest(randomKey(), environment);
    LinkRecorder events(guest);
    // A port that nobody listens on.
    std::uint16_t port;
    {
        asio::io_context io;
        // Binding to port 0 makes the system pick a free port. The acceptor closes at the end of
        // this block, which leaves a port that refuses connections.
        asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
        port = probe.local_endpoint().port();
    }
    guest->connect("127.0.0.1", port);
    EXPECT_EQ(events.waitForClosed(),
              std::optional<std::string>("No se pudo completar la conexión cifrada. Revisa red e invitación."));
    // A refusal does not close the link at once: it first reports that it is waiting for the
    // network, and the TLS deadline ends it.
    EXPECT_TRUE(events.events().hasStatusStartingWith("Esperando red: "));
}

// ---------------------------------------------------------------- side links

// A scripted host offers a voice side link that it runs itself, then drops it.
TEST(LanLinkSideLinks, GuestVoiceFallsBackToTheMainLinkWhenItsSideLinkFails) {
    GuestWithRawHost fixture;
    ASSERT_TRUE(fixture.approve());
    auto sideKey = randomKey();
    RawPeer side(sideKey, PskTls::Side::server);
    // The side link has to listen before the offer is written, because the offer carries its port.
    auto sidePort = side.listen();
    // The capability goes first; a voice offer without it would end the session.
    ASSERT_FALSE(fixture.peer.write(features({"voice-channel-v1"})));
    ASSERT_FALSE(
        fixture.peer.write(Packet(PacketKind::voiceOffer, 0, SharedBytes(SideLinkOffer{sidePort, sideKey}.encoded()))));
    ASSERT_FALSE(side.accept());
    side.startReading();
    ASSERT_TRUE(side.waitForPacket(PacketKind::hello));
    EXPECT_EQ(side.packets()[0].payload.text(), "Voz");
    ASSERT_FALSE(side.write(text(PacketKind::accepted)));
    ASSERT_TRUE(fixture.events.waitFor([](auto& e) { return !e.voiceStatuses.empty(); }));
    EXPECT_EQ(fixture.events.events().voiceStatuses.front(), "Voz por canal independiente");

    fixture.guest->send(sized(PacketKind::voice, 8, 1));
    ASSERT_TRUE(side.waitForPacket(PacketKind::voice));
    ASSERT_FALSE(side.write(sized(PacketKind::voice, 16, 2)));
    // Voice written to the side link shows up in the main link's recorder, so the owner gets it
    // from the same place whichever way it travelled.
    ASSERT_TRUE(fixture.events.waitForPackets(PacketKind::voice, 1));
    // While the side link works, no voice may go over the main link as well.
    EXPECT_EQ(fixture.peer.count(PacketKind::voice), 0u);

    // Losing the side link costs one change of status and nothing more: voice moves to the main
    // link and the session stays open.
    side.abort();
    ASSERT_TRUE(fixture.events.waitFor([](auto& e) { return e.voiceStatuses.size() == 2; }));
    EXPECT_EQ(fixture.events.events().voiceStatuses[1], voiceFallback);
    fixture.guest->send(sized(PacketKind::voice, 8, 3));
    EXPECT_TRUE(fixture.peer.waitForPacket(PacketKind::voice));
    EXPECT_TRUE(fixture.events.events().closedReasons.empty());

    // A second offer after the side link was given up is a violation.
    ASSERT_FALSE(
        fixture.peer.write(Packet(PacketKind::voiceOffer, 0, SharedBytes(SideLinkOffer{sidePort, sideKey}.encoded()))));
    EXPECT_EQ(fixture.events.waitForClosed(), std::optional<std::string>(invalidMessage));
}

// A scripted guest takes the host's voice offer, then its side link fails.
TEST(LanLinkSideLinks, HostVoiceFallsBackAndAnUnansweredOfferExpires) {
    auto environment = fastEnvironment();
    // Bounds how long the ignored file offer at the end of the test stays open, so the wait for it
    // remains short.
    environment.timing.sideLinkSetupDeadline = 2;
    HostWithRawGuest fixture(environment);
    ASSERT_TRUE(fixture.approve());
    ASSERT_FALSE(fixture.peer.write(features({"voice-channel-v1", "files-v1"})));
    // Makes sure the host has taken in the guest's features before it sends its own. The offers
    // are expected once both sides have announced theirs.
    ASSERT_TRUE(fixture.events.waitForPackets(PacketKind::pairing, 1));
    fixture.host->send(pairing(hostID(), std::vector<std::string>{"voice-channel-v1", "files-v1"}));
    ASSERT_TRUE(fixture.peer.waitForPacket(PacketKind::voiceOffer));
    ASSERT_TRUE(fixture.peer.waitForPacket(PacketKind::fileChannelOffer));
    std::optional<SideLinkOffer> voiceOffer;
    for (const auto& packet : fixture.peer.packets()) {
        if (packet.kind == PacketKind::voiceOffer) voiceOffer = SideLinkOffer::decode(packet.payload.view());
    }
    ASSERT_TRUE(voiceOffer && voiceOffer->isUsable());

    // The secret from the offer is the key of the side link, which is separate from the key of the
    // main one.
    RawPeer side(voiceOffer->secret);
    ASSERT_FALSE(side.connect(voiceOffer->port));
    side.startReading();
    ASSERT_FALSE(side.write(text(PacketKind::hello, "Voz")));
    ASSERT_TRUE(side.waitForPacket(PacketKind::accepted));
    EXPECT_TRUE(side.packets()[0].payload.empty());
    ASSERT_TRUE(fixture.events.waitFor([](auto& e) { return !e.voiceStatuses.empty(); }));
    EXPECT_EQ(fixture.events.events().voiceStatuses.front(), "Voz por canal independiente");

    fixture.host->send(sized(PacketKind::voice, 8));
    ASSERT_TRUE(side.waitForPacket(PacketKind::voice));
    // Anything but voice on the voice link closes it.
    ASSERT_FALSE(side.write(text(PacketKind::controlRequest)));
    ASSERT_TRUE(fixture.events.waitFor([](auto& e) { return e.voiceStatuses.size() == 2; }));
    EXPECT_EQ(fixture.events.events().voiceStatuses[1], voiceFallback);
    EXPECT_TRUE(side.waitForEnd());
    fixture.host->send(sized(PacketKind::voice, 8));
    EXPECT_TRUE(fixture.peer.waitForPacket(PacketKind::voice));

    // Nobody took the file offer: the set-up deadline gives it up.
    ASSERT_TRUE(fixture.events.waitFor([](auto& e) { return !e.fileStatuses.empty(); }));
    // A single false: the file channel is reported as unavailable once and was never reported as
    // working.
    EXPECT_EQ(fixture.events.events().fileStatuses, std::vector<bool>{false});
    // Sending a file packet after the channel was given up must not end the session.
    fixture.host->sendFile(text(PacketKind::fileOffer, "{}"));
    EXPECT_TRUE(fixture.events.events().closedReasons.empty());
}

}  // namespace
}  // namespace tessam::test
