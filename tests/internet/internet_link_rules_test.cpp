/*
 * Checks what an InternetLink accepts, drops or treats as fatal once connected, by facing it with
 * a RawSide that sends whatever bytes the test chooses. The two fixtures first carry out the
 * exchange through the rendezvous, host or guest being the real link, and wait for the secure
 * state. Tests then send packets, close lanes or move the virtual clock, and read the outcome from
 * the recorded events. A fatal case is recognised by its closing text; a harmless one by a marker
 * packet that still gets through afterwards. Connecting and delivery take real time, so results
 * are waited for.
 */
#include <gtest/gtest.h>

#include "internet/internet_session.h"
#include "internet/opus_test_sound.h"
#include "internet/raw_side.h"

namespace tessam::test {
namespace {

using Events = InternetLinkRecorder::Events;

Packet packetOf(PacketKind kind, std::string_view payload = {}) {
    return Packet(kind, 0, SharedBytes::fromText(payload));
}

// Encodes the packets back to back into one message. A valid message holds exactly one frame, so
// passing two packets makes one the link must refuse.
Bytes framesOf(std::initializer_list<Packet> packets) {
    Bytes bytes;
    for (const auto& packet : packets) packet.encodeInto(bytes);
    return bytes;
}

// A host link facing a guest made of bare peers, which sends what the test says.
class HostFacingRawGuest : public InternetRoomFixture {
protected:
    // Plays the guest's part of the exchange by hand: open the published offer, apply it, seal an
    // answer for its generation and leave it in the room. It ends with the link secure but no
    // hello sent. The assertions only leave this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void meet() {
        makeHost();
        host.link->start();
        // Also ends on a close, so a failed start shows at once and not after a full wait.
        ASSERT_TRUE(host->waitFor([](const Events& e) { return !e.invitations.empty() || !e.closedReasons.empty(); }));
        auto offer = sealer->open(publishedOffer(), "offer", std::nullopt);
        raw.apply(offer, "offer");
        auto answer = raw.descriptions(offer.generation, room.hostID);
        ASSERT_TRUE(answer);
        rendezvous->setAnswer(sealer->seal(*answer, "answer", offer.generation));
        // The host looks for the answer once a second on the virtual clock, so time has to be
        // moved for it to be collected.
        host.advance(1);
        ASSERT_TRUE(raw.waitOpen(RTCLane::main));
        ASSERT_TRUE(host->waitForSecure());
    }
    // Goes on from meet through hello, request and approval. Waiting for the accepted packet as
    // well means that both ends have passed approval when a test begins.
    void approved(std::string_view name = "Bruno") {
        ASSERT_NO_FATAL_FAILURE(meet());
        ASSERT_TRUE(raw.send(RTCLane::main, packetOf(PacketKind::hello, name)));
        ASSERT_TRUE(host->waitForRequest());
        host.link->approve();
        ASSERT_TRUE(host->waitForApproved());
        ASSERT_TRUE(raw.waitReceived(RTCLane::main, PacketKind::accepted));
    }
    std::string publishedOffer() {
        for (const auto& request : rendezvous->requests()) {
            if (request.operation == "publish") return request.fields.at("offer");
        }
        return {};
    }
    // The link is still up: a marker sent after everything else is delivered.
    bool stillUp() {
        const auto before = host->events().packetsOf(PacketKind::input).size();
        raw.send(RTCLane::main, packetOf(PacketKind::input, "marker"));
        return host->waitForPackets(PacketKind::input, before + 1) && host->events().closedReasons.empty();
    }
    // Both ends have to agree: the raw lanes are open, and the host has reported files available
    // and voice on its own lane. Tests that send on or close a lane other than main rely on this.
    // The empty checks guard back(), which is undefined on an empty list.
    bool waitAllOpen() {
        for (auto lane : allRTCLanes)
            if (!raw.waitOpen(lane)) return false;
        return host->waitFor([](const Events& e) {
            return !e.fileStatuses.empty() && e.fileStatuses.back() && !e.voiceStatuses.empty() &&
                   e.voiceStatuses.back() == InternetLink::voiceSeparate;
        });
    }

    // False makes this side the one that answers; the fixture with a raw host passes true.
    RawSide raw{false};
};

// ---------------------------------------------------------------- hello

struct Hello {
    const char* name;
    std::string payload;
    std::optional<std::string> request;  // none: the session ends as invalid
};

class HelloRules : public HostFacingRawGuest, public ::testing::WithParamInterface<Hello> {};

// The payload must be valid UTF-8 of the right length, and what the owner is asked about is that
// text without its control characters.
TEST_P(HelloRules, TheHostAdmitsOneNameOfOneToEightyCharacters) {
    ASSERT_NO_FATAL_FAILURE(meet());
    ASSERT_TRUE(raw.send(RTCLane::main, packetOf(PacketKind::hello, GetParam().payload)));
    if (!GetParam().request) {
        EXPECT_EQ(host->waitForClosed(), InternetLink::invalidMessage);
        EXPECT_TRUE(host->events().requests.empty());
        return;
    }
    ASSERT_TRUE(host->waitForRequest());
    EXPECT_EQ(host->events().requests, std::vector<std::string>{*GetParam().request});
    // A second hello is not a second request.
    ASSERT_TRUE(raw.send(RTCLane::main, packetOf(PacketKind::hello, "Otra")));
    EXPECT_EQ(host->waitForClosed(), InternetLink::invalidMessage);
    EXPECT_EQ(host->events().requests.size(), 1u);
}

std::string repeated(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// Length is counted in characters as a reader sees them: "e" with a combining accent is three
// bytes and two code points, and 80 of them, 240 bytes, still pass, while 81 plain letters do not.
// The controls removed are a bell and U+202E, which reverses the text direction. The limits apply
// before the removal: "onlyControls" is two characters long and is admitted with an empty name,
// whereas an empty payload is refused.
INSTANTIATE_TEST_SUITE_P(
    Names, HelloRules,
    ::testing::Values(Hello{"plain", "Bruno", "Bruno"},
                      Hello{"eightyCharacters", repeated("e\xCC\x81", 80), repeated("e\xCC\x81", 80)},
                      Hello{"eightyOneCharacters", repeated("a", 81), std::nullopt},
                      Hello{"empty", "", std::nullopt},
                      Hello{"notUtf8", "Bru\xFFno", std::nullopt},
                      Hello{"controlsRemoved", "Bru\x07no\xE2\x80\xAE", "Bruno"},
                      Hello{"onlyControls", "\x01\x02", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- before approval

struct Early {
    const char* name;
    RTCLane lane;
    Bytes message;
    const char* reason;  // nullptr: dropped, the session goes on
};

class BeforeApproval : public HostFacingRawGuest, public ::testing::WithParamInterface<Early> {};

// Before approval a well-formed packet off the main lane is dropped, even a goodbye, and on main
// anything but a hello or goodbye is fatal. A case without a reason is followed by a proper hello,
// which shows that the session can still be approved.
TEST_P(BeforeApproval, OnlyTheControlLaneCountsAndOnlyForHello) {
    ASSERT_NO_FATAL_FAILURE(meet());
    ASSERT_TRUE(raw.waitOpen(GetParam().lane));
    ASSERT_TRUE(raw.send(GetParam().lane, SharedBytes(GetParam().message)));
    if (GetParam().reason) {
        EXPECT_EQ(host->waitForClosed(), GetParam().reason);
        return;
    }
    ASSERT_TRUE(raw.send(RTCLane::main, packetOf(PacketKind::hello, "Bruno")));
    ASSERT_TRUE(host->waitForRequest());
    // Lets the link finish its pending work, so that a packet wrongly passed on would be recorded
    // before the checks below.
    host.settle();
    EXPECT_TRUE(host->events().closedReasons.empty());
    EXPECT_TRUE(host->events().packets.empty());
}

// Bytes that do not form a frame end the session on the voice lane too, so decoding comes before
// the decision to drop.
INSTANTIATE_TEST_SUITE_P(
    Messages, BeforeApproval,
    ::testing::Values(
        Early{"videoDropped", RTCLane::video, framesOf({packetOf(PacketKind::video, "frame")}), nullptr},
        Early{"goodbyeOffMainDropped", RTCLane::files, framesOf({packetOf(PacketKind::goodbye)}), nullptr},
        Early{"garbageOffMainEnds", RTCLane::voice, Bytes{1, 2, 3}, InternetLink::invalidMessage},
        Early{"inputOnMain", RTCLane::main, framesOf({packetOf(PacketKind::input, "x")}), InternetLink::invalidMessage},
        Early{"acceptedOnMain", RTCLane::main, framesOf({packetOf(PacketKind::accepted, "123456789012")}),
              InternetLink::invalidMessage},
        Early{"goodbyeOnMain", RTCLane::main, framesOf({packetOf(PacketKind::goodbye)}), InternetLink::peerEnded},
        Early{"twoFrames", RTCLane::main,
              framesOf({packetOf(PacketKind::hello, "Bruno"), packetOf(PacketKind::hello, "Bruno")}),
              InternetLink::invalidMessage},
        Early{"frameAndMore", RTCLane::main,
              [] {
                  auto bytes = framesOf({packetOf(PacketKind::hello, "Bruno")});
                  // One byte more than a whole frame: leftovers are refused, not ignored.
                  bytes.push_back(0);
                  return bytes;
              }(),
              InternetLink::invalidMessage},
        Early{"frameCutShort", RTCLane::main,
              [] {
                  auto bytes = framesOf({packetOf(PacketKind::hello, "Bruno")});
                  // One byte less than a whole frame: the link does not wait for the rest in a
                  // later message.
                  bytes.pop_back();
                  return bytes;
              }(),
              InternetLink::invalidMessage}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- after approval

struct Late {
    const char* name;
    RTCLane lane;
    Packet packet;
    // Delivered goes to the owner's ordinary packets and fileDelivered to its file packets;
    // dropped leaves the session up without telling the owner; refused closes it.
    enum { delivered, fileDelivered, dropped, refused } outcome;
};

class AfterApproval : public HostFacingRawGuest, public ::testing::WithParamInterface<Late> {};

TEST_P(AfterApproval, EachLaneAdmitsOnlyItsOwnKinds) {
    ASSERT_NO_FATAL_FAILURE(approved());
    // The packet may go out on any of the five lanes, so all of them must be open first.
    ASSERT_TRUE(waitAllOpen());
    const auto& late = GetParam();
    ASSERT_TRUE(raw.send(late.lane, late.packet));
    switch (late.outcome) {
        case Late::refused:
            EXPECT_EQ(host->waitForClosed(), InternetLink::invalidMessage);
            return;
        case Late::delivered:
            ASSERT_TRUE(host->waitForPackets(late.packet.kind, 1));
            EXPECT_EQ(host->events().packetsOf(late.packet.kind).front().payload, late.packet.payload);
            break;
        case Late::fileDelivered:
            ASSERT_TRUE(host->waitFor([](const Events& e) { return !e.filePackets.empty(); }));
            EXPECT_EQ(host->events().filePackets.front().kind, late.packet.kind);
            break;
        case Late::dropped:
            break;
    }
    // Lanes are separate channels, but a refusal on one closes the whole session, which would make
    // the marker fail.
    EXPECT_TRUE(stillUp());
    if (late.outcome == Late::dropped) {
        EXPECT_EQ(host->events().packets.size(), 1u);  // the marker only
    }
}

// The lane and the kind must both fit. Video is delivered on its own lane and refused on main and
// files, and a goodbye counts on main alone. On the program lane the right kind is not enough,
// since a payload that does not decode as Opus is refused, and so is uncompressed sound. A
// heartbeat is allowed on main but has nothing for the owner.
INSTANTIATE_TEST_SUITE_P(
    Lanes, AfterApproval,
    ::testing::Values(
        Late{"inputOnMain", RTCLane::main, packetOf(PacketKind::input, "i"), Late::delivered},
        Late{"screenOfferOnMain", RTCLane::main, packetOf(PacketKind::screenOffer, "s"), Late::delivered},
        Late{"recordClockReplyOnMain", RTCLane::main, packetOf(PacketKind::recordClockReply, "r"), Late::delivered},
        Late{"heartbeatOnMain", RTCLane::main, packetOf(PacketKind::heartbeat), Late::dropped},
        Late{"helloOnMain", RTCLane::main, packetOf(PacketKind::hello, "Bruno"), Late::refused},
        Late{"acceptedOnMain", RTCLane::main, packetOf(PacketKind::accepted, "123456789012"), Late::refused},
        Late{"voiceOfferOnMain", RTCLane::main, packetOf(PacketKind::voiceOffer, "{}"), Late::refused},
        Late{"fileChannelOfferOnMain", RTCLane::main, packetOf(PacketKind::fileChannelOffer, "{}"), Late::refused},
        Late{"videoOnMain", RTCLane::main, packetOf(PacketKind::video, "v"), Late::refused},
        Late{"videoOnVideo", RTCLane::video, packetOf(PacketKind::video, "jpeg"), Late::delivered},
        Late{"goodbyeOnVideo", RTCLane::video, packetOf(PacketKind::goodbye), Late::refused},
        Late{"fileOfferOnFiles", RTCLane::files, packetOf(PacketKind::fileOffer, "{}"), Late::fileDelivered},
        Late{"videoOnFiles", RTCLane::files, packetOf(PacketKind::video, "v"), Late::refused},
        Late{"inputOnFiles", RTCLane::files, packetOf(PacketKind::input, "i"), Late::refused},
        Late{"opusThatDoesNotDecode", RTCLane::program, packetOf(PacketKind::opusProgram, "not opus"), Late::refused},
        Late{"programOnVoice", RTCLane::voice, packetOf(PacketKind::opusProgram, "x"), Late::refused},
        Late{"pcmOnProgram", RTCLane::program, Packet(PacketKind::program, 0, SharedBytes(Bytes(8))), Late::refused}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- rate

struct Rate {
    const char* name;
    bool newWindow;  // the last message comes more than a second after the window opened
};

class MessageRate : public HostFacingRawGuest, public ::testing::WithParamInterface<Rate> {};

// Heartbeats serve as filler because they count towards the limit without reaching the owner. The
// window is measured on the virtual clock, so the time the sending really takes does not matter.
TEST_P(MessageRate, EightThousandOneHundredNinetyTwoMessagesFitInOneSecond) {
    ASSERT_NO_FATAL_FAILURE(approved());
    // The hello opened the window; 8,190 heartbeats and a marker make 8,192.
    for (int i = 0; i < InternetLink::rateLimitMessages - 2; ++i) {
        ASSERT_TRUE(raw.send(RTCLane::main, packetOf(PacketKind::heartbeat)));
    }
    ASSERT_TRUE(stillUp());
    // Moves past the window the hello opened, so the next heartbeat is the first message of a new
    // one. Without this step it is message 8,193 of the old window and ends the session.
    if (GetParam().newWindow) host.scheduler->clock()->advance(1.01);
    ASSERT_TRUE(raw.send(RTCLane::main, packetOf(PacketKind::heartbeat)));
    if (GetParam().newWindow) {
        EXPECT_TRUE(stillUp());
    } else {
        EXPECT_EQ(host->waitForClosed(), InternetLink::invalidMessage);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, MessageRate, ::testing::Values(Rate{"sameWindow", false}, Rate{"nextWindow", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- lanes failing

struct LaneLoss {
    const char* name;
    RTCLane lane;
    std::optional<std::string> status;       // onStatus
    std::optional<std::string> voiceStatus;  // onVoiceStatus
    std::optional<bool> fileStatus;          // onFileStatus
    const char* reason;                      // nullptr: the session goes on
};

class LaneFailure : public HostFacingRawGuest, public ::testing::WithParamInterface<LaneLoss> {};

TEST_P(LaneFailure, OnlyTheControlLaneTakesTheSessionWithIt) {
    ASSERT_NO_FATAL_FAILURE(approved());
    ASSERT_TRUE(waitAllOpen());
    const auto& loss = GetParam();
    raw.close(loss.lane);
    if (loss.reason) {
        EXPECT_EQ(host->waitForClosed(), loss.reason);
        return;
    }
    if (loss.status) {
        // Searches all statuses so far, while the two checks below look at the latest one, because
        // voice and files have a current state that the loss has to change.
        EXPECT_TRUE(host->waitFor([&](const Events& e) { return e.hasStatus(*loss.status); }));
    }
    if (loss.voiceStatus) {
        // Reading back() without an empty check is sound here because waitAllOpen has already seen
        // a voice status and a file status.
        EXPECT_TRUE(host->waitFor([&](const Events& e) { return e.voiceStatuses.back() == *loss.voiceStatus; }));
    }
    if (loss.fileStatus) {
        EXPECT_TRUE(host->waitFor([&](const Events& e) { return e.fileStatuses.back() == *loss.fileStatus; }));
    }
    EXPECT_TRUE(stillUp());
}

INSTANTIATE_TEST_SUITE_P(
    Lanes, LaneFailure,
    ::testing::Values(LaneLoss{"main", RTCLane::main, {}, {}, {}, InternetLink::connectionLost},
                      LaneLoss{"video", RTCLane::video, InternetLink::mediaLaneLost, {}, {}, nullptr},
                      LaneLoss{"program", RTCLane::program, InternetLink::mediaLaneLost, {}, {}, nullptr},
                      LaneLoss{"voice", RTCLane::voice, {}, InternetLink::voiceShared, {}, nullptr},
                      LaneLoss{"files", RTCLane::files, {}, {}, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostFacingRawGuest, VoiceRidesOnTheProgrammeLaneOnceItsOwnIsLost) {
    ASSERT_NO_FATAL_FAILURE(approved());
    ASSERT_TRUE(waitAllOpen());
    raw.close(RTCLane::voice);
    ASSERT_TRUE(host->waitFor([](const Events& e) { return e.voiceStatuses.back() == InternetLink::voiceShared; }));
    // 480 x 2 x 3 = 2,880 values, which is three blocks of 480 stereo frames.
    std::vector<float> samples(480 * 2 * 3, 0.25f);
    host.link->send(Packet(PacketKind::voice, 5.0, SharedBytes(opustest::stereoPayload(samples))));
    // The host was handed plain voice, and it arrives as opusVoice: the link encodes it, and the
    // kind tells it apart from programme sound on the shared lane.
    EXPECT_TRUE(raw.waitReceived(RTCLane::program, PacketKind::opusVoice));
}

TEST_F(HostFacingRawGuest, FilePacketsAreDroppedOnceTheFileLaneIsLost) {
    ASSERT_NO_FATAL_FAILURE(approved());
    ASSERT_TRUE(waitAllOpen());
    // Shows that the lane carried files before it was closed, so the later silence is due to the
    // loss.
    host.link->sendFile(packetOf(PacketKind::fileOffer, "first"));
    ASSERT_TRUE(raw.waitReceived(RTCLane::files, PacketKind::fileOffer));
    raw.close(RTCLane::files);
    ASSERT_TRUE(host->waitFor([](const Events& e) { return !e.fileStatuses.back(); }));
    // Many more than the queue holds: dropped, never queued, so the session goes on.
    for (int i = 0; i < 40; ++i) host.link->sendFile(packetOf(PacketKind::fileOffer, "later"));
    EXPECT_TRUE(stillUp());
}

TEST_F(HostFacingRawGuest, HeartbeatsGoOutFromTheFirstTickAfterApprovalAndSilenceEndsTheCall) {
    ASSERT_NO_FATAL_FAILURE(approved());
    // The first heartbeat does not wait for a full interval. At 2.52 s there are two and not
    // three, so they are more than a second apart.
    host.advance(0.02);
    ASSERT_TRUE(raw.waitReceived(RTCLane::main, PacketKind::heartbeat));
    host.advance(2.5);
    auto heartbeats = raw.received(RTCLane::main);
    EXPECT_EQ(std::count_if(heartbeats.begin(), heartbeats.end(),
                            [](const Packet& p) { return p.kind == PacketKind::heartbeat; }),
              2);
    // The clock has not moved since the hello, so the silence lasts 0.02 + 2.5 + 27.4 = 29.92 s
    // here and 30.12 s after the next step, on either side of the 30 s limit. The host's own
    // heartbeats do not extend it.
    host.advance(27.4);  // 29.9 s without a word from the guest
    EXPECT_TRUE(host->events().closedReasons.empty());
    host.advance(0.2);
    EXPECT_EQ(host->waitForClosed(), InternetLink::peerSilent);
}

// ---------------------------------------------------------------- caps

struct Cap {
    const char* name;
    bool files;
    int count;           // packets handed over while the link's queue is held
    const char* reason;  // nullptr: all of them fit
};

class QueueCaps : public HostFacingRawGuest, public ::testing::WithParamInterface<Cap> {};

TEST_P(QueueCaps, ControlAndFileQueuesEndTheSessionInsteadOfGrowing) {
    ASSERT_NO_FATAL_FAILURE(approved());
    ASSERT_TRUE(waitAllOpen());
    // Work left over from the approval must be finished first, or it could take up room and shift
    // the exact limits.
    host.settle();
    // Held, the queue takes every packet before any send can be confirmed:
    // one goes to the peer, the rest wait.
    std::promise<void> release;
    // The task blocks the link's queue until the promise is fulfilled. A shared_future can be
    // copied, so the lambda holding it can be as well, which a plain future would prevent.
    host.link->queue().post([held = release.get_future().share()] { held.wait(); });
    const auto& cap = GetParam();
    for (int i = 0; i < cap.count; ++i) {
        if (cap.files) {
            host.link->sendFile(packetOf(PacketKind::fileOffer, std::to_string(i)));
        } else {
            host.link->send(packetOf(PacketKind::input, std::to_string(i)));
        }
    }
    // Has to come before settle, since the link's queue cannot get any further while its task is
    // waiting.
    release.set_value();
    host.settle();
    if (cap.reason) {
        EXPECT_EQ(host->waitForClosed(), cap.reason);
        return;
    }
    EXPECT_TRUE(host->events().closedReasons.empty());
    EXPECT_TRUE(raw.peer(cap.files ? RTCLane::files : RTCLane::main).waitFor([&](const PeerLog& l) {
        return l.messages.size() >= std::size_t(cap.count);
    }));
}

// Each pair sits on either side of a limit: 1 + 32 file packets and 1 + 128 controls fit, and one
// more of either ends the session with its own text.
INSTANTIATE_TEST_SUITE_P(Queues, QueueCaps,
                         ::testing::Values(Cap{"filesFit", true, 33, nullptr},
                                           Cap{"filesOverflow", true, 34, InternetLink::tooMuchFileData},
                                           Cap{"controlsFit", false, 129, nullptr},
                                           Cap{"controlsOverflow", false, 130, InternetLink::tooManyControls}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- guest side

// A guest link facing a host made of bare peers.
class GuestFacingRawHost : public InternetRoomFixture {
protected:
    // The raw host's offer must be stored before the guest starts, as the guest asks for it once.
    // The guest sends its hello by itself when the link is secure, so on return it is waiting to
    // be accepted.
    void meet() {
        auto offer = raw.descriptions(generation, room.hostID);
        ASSERT_TRUE(offer);
        rendezvous->setOffer(sealer->seal(*offer, "offer", std::nullopt));
        makeGuest();
        guest.link->start();
        ASSERT_TRUE(waitForAnswer());
        raw.apply(sealer->open(*rendezvous->storedAnswer(), "answer", generation), "answer");
        ASSERT_TRUE(guest->waitForSecure());
        ASSERT_TRUE(raw.waitReceived(RTCLane::main, PacketKind::hello));
    }
    // Looks every 10 ms, up to 2,000 times, so it gives up after about 20 s. The last look after
    // the loop still catches an answer that came during the final sleep.
    bool waitForAnswer() {
        for (int i = 0; i < 2'000 && !rendezvous->storedAnswer(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return rendezvous->storedAnswer().has_value();
    }

    // Chosen by the test, as the raw host has no link to do it. The offer and the opening of the
    // answer must use the same value.
    Uuid generation = Uuid::random();
    RawSide raw{true};
};

struct Acceptance {
    const char* name;
    Packet packet;
    bool approves;
};

class AcceptedRules : public GuestFacingRawHost, public ::testing::WithParamInterface<Acceptance> {};

// The accepted packet must carry the ID of the host exactly, so a guest cannot be approved by a
// host other than the one it called.
TEST_P(AcceptedRules, TheGuestIsApprovedOnlyByTheHostItCalled) {
    ASSERT_NO_FATAL_FAILURE(meet());
    auto hello = raw.received(RTCLane::main).front();
    EXPECT_EQ(hello.kind, PacketKind::hello);
    EXPECT_EQ(hello.payload.text(), "Bruno");
    ASSERT_TRUE(raw.send(RTCLane::main, GetParam().packet));
    if (!GetParam().approves) {
        EXPECT_EQ(guest->waitForClosed(), InternetLink::invalidMessage);
        EXPECT_EQ(guest->events().approved, 0);
        return;
    }
    ASSERT_TRUE(guest->waitForApproved());
    // The packet that approves is also passed on to the owner, once.
    EXPECT_EQ(guest->events().packetsOf(PacketKind::accepted).size(), 1u);
}

// The comparison is exact: one digit off or a trailing space is refused, with no trimming. The
// "notUtf8" payload has the right length, eleven digits and one invalid byte. A hello is valid
// from guest to host, not the other way.
INSTANTIATE_TEST_SUITE_P(
    Payloads, AcceptedRules,
    ::testing::Values(Acceptance{"theHostsID", packetOf(PacketKind::accepted, "123456789012"), true},
                      Acceptance{"anotherID", packetOf(PacketKind::accepted, "123456789013"), false},
                      Acceptance{"trailingSpace", packetOf(PacketKind::accepted, "123456789012 "), false},
                      Acceptance{"notUtf8", packetOf(PacketKind::accepted, "12345678901\xFF"), false},
                      Acceptance{"helloInstead", packetOf(PacketKind::hello, "Ana"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam::test
