// The TURN relay settings from the rendezvous service and their one URL.
#include <gtest/gtest.h>

#include "internet/internet_error.h"
#include "internet/relay_configuration.h"
#include "internet/signal_reply.h"
#include "internet/signaling_error.h"
#include "rtc/ice_server.h"

namespace tessam {
namespace {

// The URL, or "refused".
std::string urlOf(const RelayConfiguration& relay) {
    try {
        const auto servers = relay.iceServers();
        // Does not stop the function, hence the check for an empty list before front() is called.
        // An InternetError other than invalidServer is likewise recorded as a failure here, though
        // the text returned is still "refused".
        EXPECT_EQ(servers.size(), 1u);
        return servers.empty() ? "" : servers.front();
    } catch (const InternetError& error) {
        EXPECT_EQ(error, InternetError::invalidServer);
        return "refused";
    }
}

struct RelayCase {
    const char* name;
    RelayConfiguration relay;
    std::string url;
};
void PrintTo(const RelayCase& c, std::ostream* out) { *out << c.name; }

// Feeds both the table test of URLs and the test that parses them back, so a new accepted case is
// checked in both directions.
std::vector<RelayCase> relayCases() {
    // 126 + 1 + 126 characters, the longest host accepted; the host254 case adds a single letter
    // to it.
    const std::string longest = std::string(126, 'a') + "." + std::string(126, 'b');  // 253
    const std::string twoByteLetters = [] {
        std::string text;
        for (int i = 0; i < 128; ++i) text += "\xC3\xB1";  // ñ: 256 bytes in 128 characters
        return text;
    }();
    // The defaults are all acceptable, so each case below spells out just the part it is about,
    // and a refusal can be traced to that part.
    auto relay = [](std::string host, std::int64_t port = 3478, std::string user = "u", std::string password = "p") {
        return RelayConfiguration(std::move(host), port, std::move(user), std::move(password));
    };
    // Lengths of user and password are counted in bytes: 128 two-byte letters make 256 and pass,
    // and one more "x" makes 257 and is refused, though that is only 129 characters. The host rule
    // looks at characters, length and outer dots, so "-a..b" passes while ".a" and "a." do not.
    // Ports run from 1 to 65,535.
    return {
        {"plain", relay("turn.example.org"), "turn:u:p@turn.example.org:3478?transport=udp"},
        {"ipv4", relay("192.0.2.7", 1), "turn:u:p@192.0.2.7:1?transport=udp"},
        {"highestPort", relay("h", 65'535), "turn:u:p@h:65535?transport=udp"},
        {"host253", relay(longest), "turn:u:p@" + longest + ":3478?transport=udp"},
        {"host254", relay(longest + "c"), "refused"},
        {"hostLeadingHyphenAndDoubleDot", relay("-a..b"), "turn:u:p@-a..b:3478?transport=udp"},
        {"emptyHost", relay(""), "refused"},
        {"hostWithSpace", relay("a b"), "refused"},
        {"hostWithUnderscore", relay("a_b"), "refused"},
        {"hostWithColon", relay("::1"), "refused"},
        {"hostNonAscii", relay("\xC3\xB1.org"), "refused"},
        {"hostLeadingDot", relay(".a"), "refused"},
        {"hostTrailingDot", relay("a."), "refused"},
        {"hostWithAt", relay("a@b"), "refused"},
        {"portZero", relay("h", 0), "refused"},
        {"port65536", relay("h", 65'536), "refused"},
        {"negativePort", relay("h", -3478), "refused"},
        {"emptyUser", relay("h", 3478, ""), "refused"},
        {"emptyPassword", relay("h", 3478, "u", ""), "refused"},
        {"user257Bytes", relay("h", 3478, std::string(257, 'u')), "refused"},
        {"password257Bytes", relay("h", 3478, "u", twoByteLetters + "x"), "refused"},
        {"passwordNotUtf8", relay("h", 3478, "u", "\xFF"), "refused"},
        {"password256BytesOfLetters", relay("h", 3478, "u", twoByteLetters),
         [&] {
             std::string encoded;
             // Each letter is two bytes and each byte becomes three characters, so the password
             // grows from 256 bytes to 768 characters. The limit therefore applies before
             // escaping.
             for (int i = 0; i < 128; ++i) encoded += "%C3%B1";
             return "turn:u:" + encoded + "@h:3478?transport=udp";
         }()},
        {"escapes", relay("h", 3478, "a@b:c/d%e f", "-._~"), "turn:a%40b%3Ac%2Fd%25e%20f:-._~@h:3478?transport=udp"},
    };
}

class RelayUrl : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayUrl, IsBuiltOrRefused) { EXPECT_EQ(urlOf(GetParam().relay), GetParam().url); }

INSTANTIATE_TEST_SUITE_P(Settings, RelayUrl, ::testing::ValuesIn(relayCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The peer connections read each URL back to the very settings the service sent.
TEST(RelayConfiguration, UrlsReadBackInThePeerConnections) {
    // Counts the cases that were really parsed, so that the test cannot pass by skipping them all.
    int read = 0;
    for (const auto& c : relayCases()) {
        if (c.url == "refused") continue;
        // A new object for each case, so no field can match because of a value left over from the
        // case before.
        rtc::IceServer server;
        ASSERT_EQ(rtc::IceServer::parse(urlOf(c.relay), server), rtc::IceServer::Result::server) << c.name;
        EXPECT_EQ(server.kind, rtc::IceServer::Kind::turn) << c.name;
        EXPECT_EQ(server.host, c.relay.host) << c.name;
        EXPECT_EQ(server.port, c.relay.port) << c.name;
        // Shows that parsing undoes the escaping: "a%40b%3Ac%2Fd%25e%20f" has to come back as
        // "a@b:c/d%e f". Left unescaped, the '@' and ':' would be taken for separators of the URL.
        EXPECT_EQ(server.username, c.relay.username) << c.name;
        EXPECT_EQ(server.password, c.relay.password) << c.name;
        ++read;
    }
    // Seven cases in the table expect a URL. Removing one of them means lowering this number.
    EXPECT_GE(read, 7);
}

TEST(RelayConfiguration, JsonRoundTripAndStrictDecoding) {
    const RelayConfiguration relay("turn.example.org", 3478, "u", "p");
    // Goes through text and back, so the comparison covers what would be sent and not just the
    // JSON object in memory.
    EXPECT_EQ(RelayConfiguration::decode(nlohmann::json::parse(relay.json().dump())), relay);
    for (const char* key : {"host", "port", "username", "password"}) {
        auto json = nlohmann::json::parse(relay.json().dump());
        json.erase(key);
        EXPECT_THROW(RelayConfiguration::decode(json), SignalingError) << key;
        // Puts the erased member back with the wrong type: the port as the text "3478", the others
        // as the number 5. Neither may be converted quietly.
        json[key] = key == std::string("port") ? nlohmann::json("3478") : nlohmann::json(5);
        EXPECT_THROW(RelayConfiguration::decode(json), SignalingError) << key;
    }
    auto fraction = nlohmann::json::parse(relay.json().dump());
    // A fraction is still a JSON number, and a plain integer conversion in nlohmann::json would
    // cut it to 3478, so the decoder has to check for an integer itself.
    fraction["port"] = 3478.5;
    EXPECT_THROW(RelayConfiguration::decode(fraction), SignalingError);
}

struct ReplyCase {
    const char* name;
    const char* body;
    bool readable;
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class SignalReplyReading : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SignalReplyReading, ReadsOrRefusesTheWholeReply) {
    const auto& c = GetParam();
    // Stays true unless decoding throws. An exception of another type, such as one from the JSON
    // library, is not caught here and fails the test.
    bool readable = true;
    try {
        SignalReply::decode(asBytes(c.body));
    } catch (const SignalingError& error) {
        EXPECT_EQ(error, SignalingError::unreadable);
        readable = false;
    }
    EXPECT_EQ(readable, c.readable);
}

// One bad member makes the whole reply unreadable, even beside a good "ok": the malformed
// generation is one digit short, and the incomplete relay lacks its password. Null members count
// as absent and unknown ones are ignored. An empty object is readable, but an empty body is not
// JSON.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SignalReplyReading,
    ::testing::Values(
        ReplyCase{"okOnly", R"({"ok":true})", true}, ReplyCase{"empty", "{}", true},
        ReplyCase{"nullsAreAbsent", R"({"ok":null,"offer":null,"relay":null,"generation":null})", true},
        ReplyCase{"unknownMembers", R"({"ok":true,"x":[1,{}]})", true},
        ReplyCase{"generationUuid", R"({"ok":true,"generation":"0F0E0D0C-0B0A-4908-8706-050403020100"})", true},
        ReplyCase{"generationMalformed", R"({"ok":true,"generation":"0F0E0D0C-0B0A-4908-8706-05040302010"})", false},
        ReplyCase{"okAsText", R"({"ok":"true"})", false}, ReplyCase{"offerAsNumber", R"({"ok":true,"offer":1})", false},
        ReplyCase{"answerAsObject", R"({"ok":true,"answer":{}})", false},
        ReplyCase{"errorAsArray", R"({"ok":false,"error":[]})", false},
        ReplyCase{"relayIncomplete", R"({"ok":true,"relay":{"host":"h","port":1,"username":"u"}})", false},
        ReplyCase{"relayAsText", R"({"ok":true,"relay":"turn:u:p@h:1"})", false},
        ReplyCase{"relayComplete", R"({"ok":true,"relay":{"host":"h","port":1,"username":"u","password":"p"}})", true},
        ReplyCase{"array", "[]", false}, ReplyCase{"notJson", "ok", false}, ReplyCase{"nothing", "", false},
        ReplyCase{"invalidUtf8", "{\"error\":\"\xFF\"}", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
