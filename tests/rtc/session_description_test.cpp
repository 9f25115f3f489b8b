/*
 * Checks how session descriptions and ICE candidates are read and written, and that the lane table
 * gives its lanes the right labels and reliability. Two complete texts, one in the style of a
 * browser and one of a Python peer, serve as accepted input, parsed as they stand or after a small
 * edit. A description built in code is written and parsed again to show that both directions
 * agree. Bad values fall in two groups: those that refuse the whole description and those that
 * merely fall back to a default.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtc/rtc_lane.h"
#include "rtc/session_description.h"

namespace tessam::rtc {
namespace {

// Thirty-two bytes in upper-case hex, the length of a SHA-256 digest. It has to stay above the
// texts that embed it, because globals of one file are initialised in the order they are defined.
const std::string fingerprintText =
    "6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08";

// A browser's offer for one data channel: BUNDLE, extension attributes and
// candidate extensions that the reader must skip.
const std::string browserOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 50123 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 203.0.113.7\r\n"
    "a=candidate:842163049 1 udp 1677729535 203.0.113.7 50123 typ srflx raddr 0.0.0.0 rport 0 generation 0 "
    "network-cost 999\r\n"
    "a=candidate:2999745851 1 udp 2122260223 4b8e6f2a-0c1d-4e3f-9a8b-7c6d5e4f3a2b.local 50123 typ host generation 0 "
    "network-id 1\r\n"
    "a=candidate:1467250027 1 tcp 1518280447 192.0.2.10 9 typ host tcptype active generation 0\r\n"
    "a=ice-ufrag:pZ4q\r\n"
    "a=ice-pwd:Xq3f+Yz/0aBcDeFgHiJkLmNo\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 " +
    fingerprintText +
    "\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

// A Python peer's answer: session-level nothing, several fingerprints, LF only.
const std::string pythonAnswer =
    "v=0\n"
    "o=- 3905420138 3905420138 IN IP4 0.0.0.0\n"
    "s=-\n"
    "t=0 0\n"
    "a=group:BUNDLE 0\n"
    "a=msid-semantic:WMS *\n"
    "m=application 41000 DTLS/SCTP 5000\n"
    "c=IN IP4 127.0.0.1\n"
    "a=mid:0\n"
    "a=sctpmap:5000 webrtc-datachannel 65535\n"
    "a=candidate:a1b2c3d4 1 udp 2130706431 127.0.0.1 41000 typ host\n"
    "a=end-of-candidates\n"
    "a=ice-ufrag:Kq9m\n"
    "a=ice-pwd:w8XyZaBcDeFgHiJkLmNoPq\n"
    "a=fingerprint:sha-384 "
    "0B:1C:2D:3E:4F:50:61:72:83:94:A5:B6:C7:D8:E9:FA:0B:1C:2D:3E:4F:50:61:72:83:94:A5:B6:C7:D8:E9:FA:0B:1C:2D:3E:4F:50:"
    "61:72:83:94:A5:B6:C7:D8\n"
    "a=fingerprint:sha-256 " +
    std::string("6b:8b:f0:65:5f:78:e2:51:3b:ac:6f:f3:3f:46:1b:35:dc:b8:5f:64:1a:24:c2:43:f0:a1:58:d0:a1:2c:19:08") +
    "\n"
    "a=setup:active\n";

SessionDescription sample() {
    SessionDescription d;
    d.sessionId = 1234567890123456789ull;
    d.mid = "data";
    d.iceUfrag = "ab+/";
    d.icePwd = "0123456789abcdefghijklmn";
    d.fingerprint = fingerprintText;
    d.setup = DtlsSetup::passive;
    d.sctpPort = 5001;
    d.maxMessageSize = 2'000'013;
    IceCandidate host;
    host.foundation = "1";
    host.priority = 2'015'363'327;
    host.address = "127.0.0.1";
    host.port = 40'001;
    // Starts as a copy, so whatever is not set below, the priority included, matches the host. The
    // related address and port name the host candidate.
    IceCandidate relay = host;
    relay.foundation = "7";
    relay.type = IceCandidate::Type::relayed;
    relay.address = "198.51.100.4";
    relay.port = 61'000;
    relay.relatedAddress = "127.0.0.1";
    relay.relatedPort = 40'001;
    d.candidates = {host, relay};
    return d;
}

// Changes the first occurrence only. If `from` is not there the text comes back unchanged, so the
// expectation marks the test as failed; otherwise a test could pass on an offer that was never
// edited.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(SessionDescription, WrittenDescriptionReadsBackUnchanged) {
    auto original = sample();
    auto text = original.write();
    auto read = SessionDescription::parse(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mid, original.mid);
    EXPECT_EQ(read->iceUfrag, original.iceUfrag);
    EXPECT_EQ(read->icePwd, original.icePwd);
    EXPECT_EQ(read->fingerprint, original.fingerprint);
    EXPECT_EQ(read->setup, original.setup);
    EXPECT_EQ(read->sctpPort, original.sctpPort);
    EXPECT_EQ(read->maxMessageSize, original.maxMessageSize);
    EXPECT_EQ(read->candidates, original.candidates);
    // What browsers look for.
    EXPECT_NE(text.find("\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\na=max-message-size:2000013\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\na=fingerprint:sha-256 " + fingerprintText + "\r\n"), std::string::npos);
    // The relay line carries the priority copied from the host, and its real port, 61000, stands
    // here while the m line above says 9.
    EXPECT_NE(text.find("\r\na=candidate:7 1 UDP 2015363327 198.51.100.4 61000 typ relay raddr 127.0.0.1 rport "
                        "40001\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find('\n', text.size() - 1), text.size() - 1);
}

TEST(SessionDescription, ReadsABrowserOffer) {
    auto d = SessionDescription::parse(browserOffer);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->iceUfrag, "pZ4q");
    EXPECT_EQ(d->icePwd, "Xq3f+Yz/0aBcDeFgHiJkLmNo");
    EXPECT_EQ(d->fingerprint, fingerprintText);
    EXPECT_EQ(d->setup, DtlsSetup::actpass);
    EXPECT_EQ(d->mid, "0");
    EXPECT_EQ(d->sctpPort, 5000);
    EXPECT_EQ(d->maxMessageSize, 262'144u);
    // All three are kept, the TCP one and the .local name included: parsing neither filters nor
    // resolves them, and isUdp() tells the transports apart.
    ASSERT_EQ(d->candidates.size(), 3u);
    EXPECT_EQ(d->candidates[0].type, IceCandidate::Type::serverReflexive);
    EXPECT_EQ(d->candidates[0].address, "203.0.113.7");
    EXPECT_EQ(d->candidates[0].port, 50'123);
    EXPECT_EQ(d->candidates[0].priority, 1'677'729'535u);
    EXPECT_EQ(d->candidates[0].relatedAddress, "0.0.0.0");
    EXPECT_TRUE(d->candidates[0].isUdp());
    EXPECT_EQ(d->candidates[1].address, "4b8e6f2a-0c1d-4e3f-9a8b-7c6d5e4f3a2b.local");
    EXPECT_FALSE(d->candidates[2].isUdp());
}

TEST(SessionDescription, ReadsALegacyAnswerWithSeveralFingerprints) {
    auto d = SessionDescription::parse(pythonAnswer);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fingerprint, fingerprintText);  // the SHA-256 one, in upper case
    EXPECT_EQ(d->setup, DtlsSetup::active);
    // There is no sctp-port line here; the number stands in the m line and in the older sctpmap
    // line.
    EXPECT_EQ(d->sctpPort, 5000);
    // The 65535 in the sctpmap line is not taken for a message size.
    EXPECT_EQ(d->maxMessageSize, 65'536u);  // none named
    ASSERT_EQ(d->candidates.size(), 1u);
    EXPECT_EQ(d->candidates[0].address, "127.0.0.1");
}

TEST(SessionDescription, MediaLevelWinsOverSessionLevel) {
    // The data section repeats only the ufrag and the fingerprint, so these two replace the
    // session's values, while the password and the setup role come from above. The session's
    // fingerprint differs in its first byte, 00 instead of 6B, so taking the wrong one would show.
    std::string text =
        "v=0\r\na=ice-ufrag:sess\r\na=ice-pwd:sessionpasswordsession\r\na=setup:passive\r\n"
        "a=fingerprint:sha-256 " +
        std::string(fingerprintText).replace(0, 2, "00") +
        "\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:medi\r\n"
        "a=fingerprint:sha-256 " +
        fingerprintText + "\r\n";
    auto d = SessionDescription::parse(text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->iceUfrag, "medi");
    EXPECT_EQ(d->icePwd, "sessionpasswordsession");
    EXPECT_EQ(d->setup, DtlsSetup::passive);
    EXPECT_EQ(d->fingerprint, fingerprintText);
}

TEST(SessionDescription, OnlyTheFirstDataSectionCounts) {
    // An audio section goes in front and a second data section behind, each with a ufrag and port
    // of its own. A reader that let later lines win would end with late and 6000.
    auto text = replaced(browserOffer, "m=application 50123",
                         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ice-ufrag:audi\r\na=sctp-port:7\r\nm=application 50123");
    text += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:late\r\na=sctp-port:6000\r\n";
    auto d = SessionDescription::parse(text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->iceUfrag, "pZ4q");
    EXPECT_EQ(d->sctpPort, 5000);
}

TEST(SessionDescription, MessageSizeZeroMeansTheLargestWeCarry) {
    // In SDP a size of 0 means the peer sets no limit, so our own largest takes its place; read
    // literally, it would forbid every message.
    auto d = SessionDescription::parse(replaced(browserOffer, "max-message-size:262144", "max-message-size:0"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->maxMessageSize, SessionDescription::largestMessage);
}

TEST(SessionDescription, APacketSizeIsReadOnlyWhenNamedAndInRange) {
    // A value out of range or not a number does not refuse the description, unlike a bad
    // sctp-port; it only leaves the standard size in place. The upper end is inclusive: 16'384 is
    // taken and 16'385 is not.
    struct Case {
        const char* line;
        std::uint32_t expected;
    } cases[] = {
        {"", SessionDescription::standardPacket},  // browsers name none
        {"a=x-max-packet-size:16384\r\n", 16'384},
        {"a=x-max-packet-size:9000\r\n", 9'000},
        {"a=x-max-packet-size:16385\r\n", SessionDescription::standardPacket},  // no DTLS record is that large
        {"a=x-max-packet-size:600\r\n", SessionDescription::standardPacket},    // below what every peer takes
        {"a=x-max-packet-size:lots\r\n", SessionDescription::standardPacket},
    };
    for (const auto& c : cases) {
        auto d = SessionDescription::parse(replaced(browserOffer, "a=sctp-port:5000\r\n",
                                                    std::string("a=sctp-port:5000\r\n") + c.line));
        ASSERT_TRUE(d) << c.line;
        EXPECT_EQ(d->largestPacket, c.expected) << c.line;
    }
    // The largest value we may write must also be one we accept, or two of our own peers would
    // fall back to the standard packet.
    auto ours = sample();
    ours.largestPacket = SessionDescription::maximumPacket;
    auto read = SessionDescription::parse(ours.write());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->largestPacket, SessionDescription::maximumPacket);
}

TEST(SessionDescription, RefusesDescriptionsItCannotConnectWith) {
    // Cutting three characters from this removes a colon and the last pair, which leaves 31 bytes
    // of digest.
    const std::string sha256 = "a=fingerprint:sha-256 " + fingerprintText;
    // Each case but the last is a single edit of an offer that parses in the tests above, so the
    // refusal comes from that edit.
    struct Case {
        const char* why;
        std::string text;
    } cases[] = {
        {"no data section", replaced(browserOffer, "m=application 50123 UDP/DTLS/SCTP webrtc-datachannel",
                                     "m=video 9 UDP/TLS/RTP/SAVPF 96")},
        {"no ufrag", replaced(browserOffer, "a=ice-ufrag:pZ4q\r\n", "")},
        {"no password", replaced(browserOffer, "a=ice-pwd:Xq3f+Yz/0aBcDeFgHiJkLmNo\r\n", "")},
        {"ufrag with a space", replaced(browserOffer, "a=ice-ufrag:pZ4q", "a=ice-ufrag:pZ 4q")},
        {"no fingerprint", replaced(browserOffer, sha256 + "\r\n", "")},
        {"only SHA-1", replaced(browserOffer, sha256, "a=fingerprint:sha-1 6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:"
                                                      "1B:35:DC:B8:5F:64")},
        {"31 bytes", replaced(browserOffer, sha256, sha256.substr(0, sha256.size() - 3))},
        {"not hex", replaced(browserOffer, "6B:8B:F0", "6B:8G:F0")},
        {"no colons", replaced(browserOffer, "6B:8B:F0", "6B-8B-F0")},
        {"fingerprint without hash name", replaced(browserOffer, sha256, "a=fingerprint:" + fingerprintText)},
        {"holdconn", replaced(browserOffer, "a=setup:actpass", "a=setup:holdconn")},
        {"port not a number", replaced(browserOffer, "a=sctp-port:5000", "a=sctp-port:50x0")},
        {"port zero", replaced(browserOffer, "a=sctp-port:5000", "a=sctp-port:0")},
        {"port too large", replaced(browserOffer, "a=sctp-port:5000", "a=sctp-port:65536")},
        {"size not a number", replaced(browserOffer, "max-message-size:262144", "max-message-size:-1")},
        {"empty", ""},
    };
    for (const auto& c : cases) EXPECT_FALSE(SessionDescription::parse(c.text)) << c.why;
}

TEST(IceCandidate, ReadsWhatPeersWriteAndSkipsWhatIsBroken) {
    auto relay = IceCandidate::parse("3 1 udp 41885439 198.51.100.4 61000 typ relay raddr 10.0.0.2 rport 5000 "
                                     "generation 0");
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->type, IceCandidate::Type::relayed);
    EXPECT_EQ(relay->relatedAddress, "10.0.0.2");
    EXPECT_EQ(relay->relatedPort, 5000);
    auto ipv6 = IceCandidate::parse("4 1 UDP 2122262783 2001:db8::5 45000 typ host");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->address, "2001:db8::5");
    EXPECT_TRUE(IceCandidate::parse("5 1 udp 1 192.0.2.1 9 typ prflx extension"));  // a lone name at the end

    // Among these are a component of 0, a port past 65535, a priority that is no number, typ
    // without a value, and a foundation of 33 characters where ICE allows 32. A bad rport is
    // enough to refuse the line, although an unknown extension name at the end is not.
    for (const char* bad : {"", "1 1 udp 1 192.0.2.1 9 type host", "1 1 udp 1 192.0.2.1 9 typ bogus",
                            "1 1 udp 1 192.0.2.1 70000 typ host", "1 0 udp 1 192.0.2.1 9 typ host",
                            "1 1 udp x 192.0.2.1 9 typ host", "1 1 udp 1 192.0.2.1 9 typ", "1 1 udp 1 192.0.2.1 9",
                            "1 1 udp 1 192.0.2.1 9 typ srflx raddr 0.0.0.0 rport x",
                            "123456789012345678901234567890123 1 udp 1 192.0.2.1 9 typ host"}) {
        EXPECT_FALSE(IceCandidate::parse(bad)) << bad;
    }
}

TEST(SessionDescription, KeepsAtMostTheCandidatesTheAgentUses) {
    auto text = browserOffer;
    // With the offer's own three this makes 43 candidates. Too many must not refuse the
    // description, only cut the list, and maximumCandidates has to stay below 43 for the test to
    // show that.
    for (int i = 0; i < 40; ++i) text += "a=candidate:" + std::to_string(i) + " 1 udp 1 192.0.2.1 " +
                                         std::to_string(1000 + i) + " typ host\r\n";
    auto d = SessionDescription::parse(text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->candidates.size(), SessionDescription::maximumCandidates);
}

TEST(RTCLane, LabelsAndReliabilityFollowTheLaneTable) {
    using Policy = ChannelReliability::Policy;
    // raw names the lane and label its data channel; they differ for main, whose channel is called
    // control. Program and voice are unordered and may give a message up after a lifetime. The
    // loop walks this table only, so a new lane needs a row here to be covered.
    struct Row {
        RTCLane lane;
        const char* raw;
        const char* label;
        ChannelReliability reliability;
    } rows[] = {
        {RTCLane::main, "main", "control", {true, Policy::reliable, 0}},
        {RTCLane::video, "video", "video", {true, Policy::reliable, 0}},
        {RTCLane::program, "program", "program", {false, Policy::lifetime, 150}},
        {RTCLane::voice, "voice", "voice", {false, Policy::lifetime, 100}},
        {RTCLane::files, "files", "files", {true, Policy::reliable, 0}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rawValue(row.lane), row.raw);
        EXPECT_EQ(channelLabel(row.lane), row.label);
        EXPECT_EQ(laneReliability(row.lane), row.reliability) << row.raw;
        EXPECT_EQ(laneFromRaw(row.raw), row.lane);
    }
    // control is a label, not a raw name, and the lookup minds the case of letters.
    EXPECT_FALSE(laneFromRaw("control"));
    EXPECT_FALSE(laneFromRaw("Main"));
}

}  // namespace
}  // namespace tessam::rtc
