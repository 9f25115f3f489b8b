/*
 * Checks three pieces of the data channel code without a network: reading STUN and TURN URLs,
 * encoding and parsing the messages that open a channel, and joining received pieces into whole
 * messages. The URL and channel tests compare against literal values on both sides of each limit.
 * The assembler tests push pieces by stream and look at when a message comes out, when it is
 * dropped, and what is left behind for the next one.
 */
#include <gtest/gtest.h>

#include "rtc/dcep_message.h"
#include "rtc/patterned.h"
#include "rtc/ice_server.h"
#include "rtc/message_assembler.h"

namespace tessam::rtc {
namespace {

using Policy = ChannelReliability::Policy;

TEST(IceServer, ReadsStunAndTurnUrls) {
    // The expected fields show the rules. A missing port becomes 3478, an IPv6 host loses its
    // brackets, and a STUN server has empty credentials. Percent escapes are decoded after the URL
    // has been split, so "us%40er" gives "us@er" without its "@" ending the credentials.
    struct Case {
        const char* url;
        IceServer::Kind kind;
        const char* host;
        std::uint16_t port;
        const char* username;
        const char* password;
    } cases[] = {
        {"stun:stun.example.org", IceServer::Kind::stun, "stun.example.org", 3478, "", ""},
        {"stun:198.51.100.1:19302", IceServer::Kind::stun, "198.51.100.1", 19302, "", ""},
        {"stun:[2001:db8::1]:3479", IceServer::Kind::stun, "2001:db8::1", 3479, "", ""},
        {"turn:u:p@turn.example.org:3478?transport=udp", IceServer::Kind::turn, "turn.example.org", 3478, "u", "p"},
        // Credentials as the relay settings write them: "@", ":", "/", "%", space and UTF-8 encoded.
        {"turn:us%40er:p%3Ap%2F%25%20%C3%B1-._~@127.0.0.1:65535?transport=udp", IceServer::Kind::turn, "127.0.0.1",
         65535, "us@er", "p:p/% \xC3\xB1-._~"},
        {"turn:a:b@relay-1.example..org", IceServer::Kind::turn, "relay-1.example..org", 3478, "a", "b"},
    };
    for (const auto& c : cases) {
        IceServer server;
        ASSERT_EQ(IceServer::parse(c.url, server), IceServer::Result::server) << c.url;
        EXPECT_EQ(server.kind, c.kind) << c.url;
        EXPECT_EQ(server.host, c.host) << c.url;
        EXPECT_EQ(server.port, c.port) << c.url;
        EXPECT_EQ(server.username, c.username) << c.url;
        EXPECT_EQ(server.password, c.password) << c.url;
    }
}

// For the cases where only the verdict matters; the parsed server is thrown away.
IceServer::Result parseResult(const std::string& url) {
    IceServer server;
    return IceServer::parse(url, server);
}

// There are three verdicts. A URL of another scheme, or TURN over TCP, is ignored as something not
// supported, while a `stun:` or `turn:` URL that is malformed is invalid. The transport is found
// among other query parameters too, as "?x=1&transport=udp" shows.
TEST(IceServer, IgnoresOtherSchemesAndRefusesBrokenUrls) {
    EXPECT_EQ(parseResult("turn:u:p@example.org?x=1&transport=udp"), IceServer::Result::server);
    for (const char* url : {"turns:u:p@example.org:5349", "turn:u:p@example.org:3478?transport=tcp",
                            "turn:u:p@example.org?x=1&transport=tcp",
                            "https://example.org", "stuns:example.org"}) {
        EXPECT_EQ(parseResult(url), IceServer::Result::ignored) << url;
    }
    // These cover the port range (0 and 65536 fail), characters a host may not hold, absent or
    // empty credentials, and broken escapes. An escaped zero byte is refused, and a query is not
    // accepted on a `stun:` URL.
    for (const char* url : {"stun:", "stun:host:", "stun:host:0", "stun:host:65536", "stun:host:12x",
                            "stun:ho st", "stun:ho_st", "stun:u@host", "stun:host?transport=udp",
                            "turn:example.org:3478", "turn:user@example.org", "turn::p@example.org",
                            "turn:u:@example.org", "turn:u:p%4@example.org", "turn:u:p%zz@example.org",
                            "turn:u:p%00@example.org", "turn:u:p@[::1",
                            "turn:u:p@[::1]x", "turn:u:p@[host]:3478"}) {
        EXPECT_EQ(parseResult(url), IceServer::Result::invalid) << url;
    }
    // Each limit is tested from both sides: `substr(1)` drops one character. A host of 253
    // characters passes and 254 fails; a password of 256 passes and 257 fails.
    std::string longHost(254, 'a');
    EXPECT_EQ(parseResult("stun:" + longHost), IceServer::Result::invalid);
    EXPECT_EQ(parseResult("stun:" + longHost.substr(1)), IceServer::Result::server);
    std::string longSecret(257, 'x');
    EXPECT_EQ(parseResult("turn:u:" + longSecret + "@h"), IceServer::Result::invalid);
    EXPECT_EQ(parseResult("turn:u:" + longSecret.substr(1) + "@h"), IceServer::Result::server);
}

TEST(DcepMessage, OpenCarriesLabelAndReliability) {
    // The low bits of the type byte give the policy, with 1 for retransmits and 2 for lifetime,
    // and the high bit 0x80 marks an unordered channel. An unordered lifetime channel is therefore
    // 0x82, with its milliseconds in the parameter.
    struct Case {
        ChannelReliability reliability;
        std::uint8_t type;
        std::uint32_t parameter;
    } cases[] = {
        {{true, Policy::reliable, 0}, 0x00, 0},
        {{false, Policy::reliable, 0}, 0x80, 0},
        {{true, Policy::retransmits, 3}, 0x01, 3},
        {{false, Policy::retransmits, 0}, 0x81, 0},
        {{true, Policy::lifetime, 150}, 0x02, 150},
        {{false, Policy::lifetime, 100}, 0x82, 100},
    };
    for (const auto& c : cases) {
        DcepMessage open;
        open.reliability = c.reliability;
        open.label = "voice";
        auto bytes = open.encode();
        // Fields are big-endian: kind, type, two bytes of priority, four of parameter, then the
        // label and protocol lengths, 12 bytes in all before the label. A lifetime of 150 is
        // stored as 00 00 00 96 (hex), and "voice" brings the message to 17 bytes.
        Bytes expected{0x03, c.type, 0, 0, std::uint8_t(c.parameter >> 24), std::uint8_t(c.parameter >> 16),
                       std::uint8_t(c.parameter >> 8), std::uint8_t(c.parameter), 0, 5, 0, 0, 'v', 'o', 'i', 'c', 'e'};
        EXPECT_EQ(bytes, expected);
        auto read = DcepMessage::parse(bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->kind, DcepMessage::Kind::open);
        EXPECT_EQ(read->reliability, c.reliability);
        EXPECT_EQ(read->label, "voice");
        EXPECT_EQ(read->protocol, "");
    }
    DcepMessage withProtocol;
    withProtocol.label = "a";
    withProtocol.protocol = "proto";
    // 256 needs the upper byte of the 16-bit priority, so a field cut to one byte would come back
    // as 0.
    withProtocol.priority = 256;
    auto read = DcepMessage::parse(withProtocol.encode());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->protocol, "proto");
    EXPECT_EQ(read->priority, 256);
}

TEST(DcepMessage, RefusesTruncatedAndUnknownMessages) {
    DcepMessage open;
    open.label = "control";
    auto good = open.encode();
    EXPECT_TRUE(DcepMessage::parse(good));
    // The message is 12 + 7 = 19 bytes long, and each shorter prefix from 0 to 18 must be refused,
    // including those that end inside the label.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(DcepMessage::parse(ByteView(good).first(n))) << n;
    }
    auto longer = good;
    // The two lengths must account for the message exactly, so a single byte left over is an error
    // as well.
    longer.push_back('x');
    EXPECT_FALSE(DcepMessage::parse(longer));
    auto badType = good;
    badType[1] = 0x03;
    EXPECT_FALSE(DcepMessage::parse(badType));
    EXPECT_FALSE(DcepMessage::parse(Bytes{0x04}));
    // An acknowledgement is exactly one byte; the same byte with anything after it is refused.
    EXPECT_FALSE(DcepMessage::parse(Bytes{0x02, 0x00}));
    auto ack = DcepMessage::parse(Bytes{0x02});
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->kind, DcepMessage::Kind::ack);
    EXPECT_EQ(DcepMessage{DcepMessage::Kind::ack}.encode(), Bytes{0x02});
}

class MessageAssemblerTest : public ::testing::Test {
protected:
    static constexpr std::size_t limit = 2'000'013;
    MessageAssembler assembler{limit};

    // Pushes the message in pieces of `piece` bytes; returns what came out at the end.
    std::optional<MessageAssembler::Message> pushInPieces(std::uint16_t stream, std::uint32_t ppid, const Bytes& bytes,
                                                          std::size_t piece) {
        std::optional<MessageAssembler::Message> out;
        // The `at == 0` test lets an empty message through once, so it is still pushed as a single
        // last piece. Ten bytes in pieces of 4 go in as 4, 4 and 2, and only the third is marked
        // last. `piece` must not be zero.
        for (std::size_t at = 0; at < bytes.size() || at == 0; at += piece) {
            auto n = std::min(piece, bytes.size() - at);
            bool last = at + n >= bytes.size();
            auto got = assembler.push(stream, ppid, ByteView(bytes).subspan(at, n), last);
            if (last) {
                out = std::move(got);
            } else {
                // A message must not come out before its last piece, or the caller would see part
                // of it.
                EXPECT_FALSE(got);
            }
            if (bytes.empty()) break;
        }
        return out;
    }
};

TEST_F(MessageAssemblerTest, JoinsPiecesUpToTheLimitAndDropsLongerOnesWhole) {
    // The sizes are a single short piece, two pieces where the second holds one byte, and exactly
    // the limit, which must still be accepted.
    for (std::size_t size : {std::size_t(1), std::size_t(65'537), limit}) {
        auto bytes = test::patternedBytes(size, std::uint8_t(size));
        auto got = pushInPieces(3, 53, bytes, 65'536);
        ASSERT_TRUE(got) << size;
        EXPECT_EQ(got->stream, 3);
        EXPECT_EQ(got->ppid, 53u);
        EXPECT_EQ(got->bytes, bytes);
    }
    // One byte over the limit loses the whole message: nothing comes out, not even the bytes that
    // would have fitted.
    EXPECT_FALSE(pushInPieces(3, 53, test::patternedBytes(limit + 1, 1), 65'536));
    // The stream is clean afterwards.
    auto next = test::patternedBytes(10, 9);
    auto got = pushInPieces(3, 53, next, 4);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, next);
}

TEST_F(MessageAssemblerTest, AnAbortedMessageDoesNotLeakIntoTheNext) {
    auto first = test::patternedBytes(100, 1);
    EXPECT_FALSE(assembler.push(1, 53, ByteView(first).first(60), false));
    // Drops the 60 bytes held for stream 1. Without that, the next message would come out as 90
    // bytes and not 30.
    assembler.abort(1);
    auto second = test::patternedBytes(30, 2);
    auto got = assembler.push(1, 53, second, true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, second);
}

// Pieces of two messages arrive interleaved, so the unfinished bytes have to be held per stream
// and not in one shared buffer.
TEST_F(MessageAssemblerTest, StreamsAreKeptApart) {
    auto a = test::patternedBytes(50, 1), b = test::patternedBytes(70, 2);
    EXPECT_FALSE(assembler.push(1, 53, ByteView(a).first(20), false));
    EXPECT_FALSE(assembler.push(2, 53, ByteView(b).first(20), false));
    auto gotA = assembler.push(1, 53, ByteView(a).subspan(20), true);
    auto gotB = assembler.push(2, 53, ByteView(b).subspan(20), true);
    ASSERT_TRUE(gotA && gotB);
    EXPECT_EQ(gotA->bytes, a);
    EXPECT_EQ(gotB->bytes, b);
}

TEST_F(MessageAssemblerTest, DeprecatedPartialRecordsPrefixTheNextMessage) {
    auto head = test::patternedBytes(40, 1), tail = test::patternedBytes(20, 2);
    // With this ppid the record yields no message although it is marked last. Its 40 bytes are
    // held and put in front of the next record on the stream, making 60.
    EXPECT_FALSE(assembler.push(0, MessageAssembler::ppidBinaryPartial, head, true));
    auto got = assembler.push(0, 53, tail, true);
    ASSERT_TRUE(got);
    Bytes joined = head;
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(got->bytes, joined);
    // Bounded the same way.
    EXPECT_FALSE(assembler.push(0, MessageAssembler::ppidBinaryPartial, test::patternedBytes(limit, 3), true));
    // The bytes held from the partial record already fill the limit, so this single byte takes the
    // message one over and it is dropped.
    EXPECT_FALSE(assembler.push(0, 53, test::patternedBytes(1, 4), true));
}

TEST_F(MessageAssemblerTest, EmptyRecordsComeOutEmpty) {
    // An empty record must give a message with no bytes, which is not the same as no message at
    // all. Its ppid is handed on unchanged.
    auto got = assembler.push(5, 57, {}, true);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->bytes.empty());
    EXPECT_EQ(got->ppid, 57u);
}

}  // namespace
}  // namespace tessam::rtc
