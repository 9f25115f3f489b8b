// Invitation links, the endpoint rule, the strict base64url reader and the
// host's fresh room.
#include <gtest/gtest.h>

#include <set>

#include "internet/internet_endpoint.h"
#include "internet/internet_error.h"
#include "internet/internet_host_context.h"
#include "internet/internet_samples.h"
#include "wire/json_body.h"

namespace tessam {
namespace {

using namespace internettest;

// Encodes whatever JSON it is given without checking the fields, so a test can build a link that
// decodes cleanly and still carries a wrong or missing value.
std::string linkOf(const nlohmann::ordered_json& json) {
    return "ulk2://" + Base64::encodeUrl(JsonBody::dump(json));
}

// Turns the constructor's throw into a bool. An InternetError of another kind still returns false
// but also fails the test, so a refusal for the wrong reason shows up. An exception of another
// type is not caught here and reaches gtest.
bool parses(std::string_view text, bool allowLoopback = false) {
    try {
        InternetInvitation parsed(text, allowLoopback);
        return true;
    } catch (const InternetError& error) {
        EXPECT_EQ(error, InternetError::invalidInvitation);
        return false;
    }
}

TEST(InternetInvitation, TextParsesBackToTheSameInvitation) {
    const auto invitation = sampleInvitation();
    const auto text = invitation.text();
    ASSERT_TRUE(text.starts_with("ulk2://"));
    EXPECT_EQ(text.find_first_of("=+/", 7), std::string::npos);
    EXPECT_EQ(InternetInvitation(text, false), invitation);
    EXPECT_EQ(InternetInvitation(" " + text + "\n", false), invitation);
    // The three bytes are U+3000, the ideographic space, so trimming has to know Unicode white
    // space and not just the ASCII kind.
    EXPECT_EQ(InternetInvitation("\xE3\x80\x80" + text + "\r\n\t", false), invitation);
}

// Comparing with the untouched sample shows that the extra key is dropped while parsing and is not
// kept in the parsed invitation.
TEST(InternetInvitation, UnknownKeysAreIgnored) {
    auto json = sampleInvitation().json();
    json["extra"] = {1, 2};
    EXPECT_EQ(InternetInvitation(linkOf(json), false), sampleInvitation());
}

// The name becomes part of the gtest case name, so it must be unique and made of letters, digits
// or underscores.
struct HostileLink {
    const char* name;
    std::string text;
};
// gtest finds this overload by argument-dependent lookup and prints the short name in place of the
// link text.
void PrintTo(const HostileLink& c, std::ostream* out) { *out << c.name; }

std::vector<HostileLink> hostileLinks() {
    const auto good = sampleInvitation();
    const auto text = good.text();
    // Each call works on its own copy of the sample's JSON, so a changed field in one row cannot
    // leak into the next. A refusal can then be put down to that one field.
    auto with = [&](const char* key, nlohmann::ordered_json value) {
        auto json = good.json();
        json[key] = std::move(value);
        return linkOf(json);
    };
    auto without = [&](const char* key) {
        auto json = good.json();
        json.erase(key);
        return linkOf(json);
    };
    auto endpoint = [&](const char* url) { return with("endpoint", url); };
    // Pads the part after the seven-character prefix to a multiple of four, as ordinary Base64
    // would: 42 characters gain two "=" and 43 gain one. A body that already fits gains none, so
    // the paddingAtTheEnd row then adds one itself; without that the row would hold the valid
    // link.
    std::string padded = text;
    while ((padded.size() - 7) % 4) padded += '=';
    // The plus and slash rows overwrite the character at index 20, so the length stays right and
    // only the alphabet is wrong, while the space row inserts one. paddedToken likewise keeps the
    // token's length. hostIDFullWidthDigit has twelve characters, but the last is a three-byte
    // full-width digit, which a check for any Unicode digit would let through.
    return {
        {"upperCasePrefix", "ULK2://" + text.substr(7)},
        {"lanLinkPrefix", "ulk1://" + text.substr(7)},
        {"paddingAtTheEnd", padded + (padded == text ? "=" : "")},
        {"spaceInside", text.substr(0, 20) + " " + text.substr(20)},
        {"plusInside", text.substr(0, 20) + "+" + text.substr(21)},
        {"slashInside", text.substr(0, 20) + "/" + text.substr(21)},
        {"emptyAfterPrefix", "ulk2://"},
        {"notJson", "ulk2://" + Base64::encodeUrl(asBytes("not json"))},
        {"jsonArray", "ulk2://" + Base64::encodeUrl(asBytes("[1,2]"))},
        {"invalidUtf8", "ulk2://" + Base64::encodeUrl(asBytes("{\"room\":\"\xFF\"}"))},
        {"overDecoderLimit", "ulk2://" + std::string(16'385, 'A')},
        {"missingEndpoint", without("endpoint")},
        {"missingRoom", without("room")},
        {"missingToken", without("token")},
        {"missingKey", without("key")},
        {"missingHostID", without("hostID")},
        {"missingVersion", without("version")},
        {"nullKey", with("key", nullptr)},
        {"upperCaseRoom", with("room", "0123456789ABCDEF0123456789ABCDEF")},
        {"shortRoom", with("room", "0123456789abcdef0123456789abcde")},
        {"roomNotHex", with("room", "0123456789abcdef0123456789abcdeg")},
        {"shortToken", with("token", good.token.substr(1))},
        {"paddedToken", with("token", good.token.substr(1) + "=")},
        {"tokenNotText", with("token", 42)},
        {"shortKey", with("key", Base64::encode(ByteView(good.key).first(31)))},
        {"keyUnpadded", with("key", Base64::encodeUrl(good.key))},
        {"hostIDWithLetter", with("hostID", "12345678901a")},
        {"hostIDShort", with("hostID", "12345678901")},
        {"hostIDFullWidthDigit", with("hostID", "12345678901\xEF\xBC\x92")},
        {"versionTwo", with("version", 2)},
        {"versionText", with("version", "1")},
        {"versionFraction", with("version", 1.5)},
        {"plainHttp", endpoint("http://rendezvous.example.org/remote-tessam/api.php")},
        {"otherPort", endpoint("https://rendezvous.example.org:8443/remote-tessam/api.php")},
        {"query", endpoint("https://rendezvous.example.org/remote-tessam/api.php?a=1")},
        {"emptyQuery", endpoint("https://rendezvous.example.org/remote-tessam/api.php?")},
        {"fragment", endpoint("https://rendezvous.example.org/remote-tessam/api.php#x")},
        {"notPhp", endpoint("https://rendezvous.example.org/remote-tessam/api")},
        {"endpointNotText", with("endpoint", 1)},
    };
}

class InternetInvitationHostile : public ::testing::TestWithParam<HostileLink> {};

// Both settings are tried because allowing loopback must not loosen any other rule. No row uses a
// plain http loopback address, the one case where the flag changes the answer.
TEST_P(InternetInvitationHostile, IsRefusedAsInvalidInvitation) {
    EXPECT_FALSE(parses(GetParam().text, false));
    EXPECT_FALSE(parses(GetParam().text, true));
}

// ValuesIn copies the vector, so the temporary returned by hostileLinks() need not outlive this
// statement.
INSTANTIATE_TEST_SUITE_P(Links, InternetInvitationHostile, ::testing::ValuesIn(hostileLinks()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InternetInvitation, LoopbackHttpOnlyWhenAllowed) {
    const auto loopback = sampleInvitation("http://127.0.0.1:8080/remote-tessam/api.php").text();
    EXPECT_FALSE(parses(loopback, false));
    EXPECT_TRUE(parses(loopback, true));
    const auto https = sampleInvitation().text();
    EXPECT_TRUE(parses(https, false));
    EXPECT_TRUE(parses(https, true));
    // The flag admits plain http on a loopback address and nothing more: https on port 8443 stays
    // refused even when the host is 127.0.0.1.
    const auto otherPort = sampleInvitation("https://127.0.0.1:8443/remote-tessam/api.php").text();
    EXPECT_FALSE(parses(otherPort, false));
    EXPECT_FALSE(parses(otherPort, true));
}

// Holds both verdicts for one URL. No row is accepted strictly and refused with loopback allowed,
// so the flag can only widen the rule; keep that true when adding rows.
struct EndpointCase {
    const char* url;
    bool strict;    // accepted with loopback refused
    bool loopback;  // accepted with loopback allowed
};
void PrintTo(const EndpointCase& c, std::ostream* out) { *out << c.url; }

class InternetEndpointRule : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(InternetEndpointRule, DecidesAsTheRuleSays) {
    const auto& c = GetParam();
    EXPECT_EQ(validInternetEndpoint(c.url, false), c.strict);
    EXPECT_EQ(validInternetEndpoint(c.url, true), c.loopback);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, InternetEndpointRule,
    ::testing::Values(EndpointCase{"https://r.example.org/remote-tessam/api.php", true, true},
                      EndpointCase{"https://r.example.org:443/api.php", true, true},
                      EndpointCase{"https://r.example.org:8443/api.php", false, false},
                      EndpointCase{"https://r.example.org:/api.php", false, false},
                      EndpointCase{"https://r.example.org:99999/api.php", false, false},
                      EndpointCase{"http://r.example.org/api.php", false, false},
                      EndpointCase{"http://127.0.0.1:8080/api.php", false, true},
                      EndpointCase{"http://[::1]:8080/api.php", false, true},
                      EndpointCase{"http://127.0.0.2:8080/api.php", false, false},
                      EndpointCase{"http://localhost:8080/api.php", false, false},
                      EndpointCase{"https://127.0.0.1/api.php", true, true},
                      EndpointCase{"HTTPS://r.example.org/api.php", false, false},
                      EndpointCase{"ftp://r.example.org/api.php", false, false},
                      EndpointCase{"https://user@r.example.org/api.php", false, false},
                      EndpointCase{"https://user:pw@r.example.org/api.php", false, false},
                      EndpointCase{"https://@r.example.org/api.php", false, false},
                      EndpointCase{"https://r.example.org/api.php?", false, false},
                      EndpointCase{"https://r.example.org/api.php?x=1", false, false},
                      EndpointCase{"https://r.example.org/api.php#", false, false},
                      EndpointCase{"https://r.example.org/api.html", false, false},
                      EndpointCase{"https://r.example.org/api.PHP", false, false},
                      EndpointCase{"https://r.example.org", false, false},
                      EndpointCase{"https:///api.php", false, false},
                      EndpointCase{"https:r.example.org/api.php", false, false},
                      EndpointCase{"https://r.example.org/a b.php", false, false},
                      EndpointCase{"https://r.example.org/\xC3\xA1.php", false, false},
                      EndpointCase{"https://r.example.org/a%2.php", false, false},
                      EndpointCase{"https://r.example.org/a%20b.php", true, true},
                      EndpointCase{"https://r.exa\nmple.org/api.php", false, false},
                      EndpointCase{"https://r.example.org\\@evil.org/api.php", false, false},
                      EndpointCase{"", false, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Unbase64url, KeepsItsLimitAndAlphabet) {
    // Empty input is a success with no bytes, which is different from the empty result that marks
    // a refusal.
    EXPECT_EQ(unbase64url(""), Bytes{});
    EXPECT_FALSE(unbase64url(std::string(16'385, 'A')));
    // The limit counts characters and is inclusive: 16,384 characters are 4,096 groups of four,
    // each giving three bytes, so 12,288 bytes.
    EXPECT_EQ(unbase64url(std::string(16'384, 'A'))->size(), 12'288u);
    EXPECT_EQ(unbase64url("-_8"), (Bytes{0xFB, 0xFF}));
    // "A" and "AAAAA" leave one character over after the groups of four, which is six bits and too
    // few for a byte. "+/8" is the standard-alphabet spelling of the "-_8" accepted above.
    for (const char* bad : {"AAA=", "AA AA", "A", "AAAAA", "+/8", "AA\n", "\xC3\xA1"}) {
        EXPECT_FALSE(unbase64url(bad)) << bad;
    }
}

TEST(InternetHostContext, OpensAFreshRoomEveryTime) {
    const std::string endpoint = "https://rendezvous.example.org/remote-tessam/api.php";
    const std::string pilotKey = Base64::encodeUrl(patternBytes(3));
    // Declared outside the loop so that secrets are compared across all three contexts as well as
    // within one. Twelve strings go in, and a repeat makes insert report false.
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const InternetHostContext context(endpoint, pilotKey, "123456789012", false);
        const auto& invitation = context.invitation;
        EXPECT_TRUE(invitation.isValid());
        EXPECT_EQ(invitation.endpoint, endpoint);
        EXPECT_EQ(invitation.hostID, "123456789012");
        EXPECT_EQ(context.pilotKey, pilotKey);
        EXPECT_EQ(unbase64url(context.ownerToken)->size(), 32u);
        // 32 bytes are 256 bits, which need 43 characters of six bits when no padding is written.
        EXPECT_EQ(context.ownerToken.size(), 43u);
        EXPECT_EQ(InternetInvitation(invitation.text(), false), invitation);
        for (const auto& secret : {invitation.room, invitation.token, Base64::encode(invitation.key), context.ownerToken}) {
            EXPECT_TRUE(seen.insert(secret).second);
        }
    }
}

// A bad endpoint or pilot key on the host's side is reported as invalidServer, not as the
// invalidInvitation that a bad link gives.
TEST(InternetHostContext, RefusesEndpointAndPilotKey) {
    const std::string endpoint = "https://rendezvous.example.org/remote-tessam/api.php";
    const std::string key = Base64::encodeUrl(patternBytes(3));
    struct Case {
        std::string endpoint;
        std::string key;
        bool allowLoopback;
    };
    // Each row spoils one argument. The keys are one character short, one too long, in the
    // standard Base64 form, made from 31 bytes, and empty.
    for (const auto& c : {Case{"http://rendezvous.example.org/remote-tessam/api.php", key, false},
                          Case{"http://127.0.0.1:8080/remote-tessam/api.php", key, false},
                          Case{endpoint, key.substr(1), false}, Case{endpoint, key + "A", false},
                          Case{endpoint, Base64::encode(patternBytes(3)), false},
                          Case{endpoint, Base64::encodeUrl(Bytes(31, 1)), false}, Case{endpoint, "", false}}) {
        try {
            InternetHostContext(c.endpoint, c.key, "123456789012", c.allowLoopback);
            // Reached only when the constructor returns without throwing. It prints the key's
            // length, which is enough to tell the key rows apart.
            ADD_FAILURE() << c.endpoint << " " << c.key.size();
        } catch (const InternetError& error) {
            EXPECT_EQ(error, InternetError::invalidServer);
        }
    }
    // The same endpoint as in the second row above, so the flag alone decides between refusal and
    // success.
    EXPECT_NO_THROW(InternetHostContext("http://127.0.0.1:8080/remote-tessam/api.php", key, "123456789012", true));
}

}  // namespace
}  // namespace tessam
