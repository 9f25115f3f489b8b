#include <gtest/gtest.h>

#include <set>

#include "base/base64.h"
#include "wire/invitation.h"
#include "wire/wire_error.h"

namespace tessam {
namespace {

Bytes sampleSecret() {
    Bytes secret(32);
    // The sum wraps at 256: 0xF0, 0xFD, then 0x0A. The step is odd, so all 32 bytes differ and a
    // swapped or lost byte would show in a comparison.
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = std::uint8_t(0xF0 + i * 13);  // has '-' and '_'
    return secret;
}

const std::string fragment = Base64::encodeUrl(sampleSecret());

bool parses(std::string_view link) {
    try {
        // Parsing happens in the constructor, which throws on a bad link.
        Invitation parsed(link);
        return true;
    } catch (const WireError& error) {
        // Another WireError still returns false but fails the running test, so a refusal for the
        // wrong reason does not pass unnoticed.
        EXPECT_EQ(error, WireError::invalidInvitation);
        return false;
    }
}

TEST(Invitation, TextParsesBackToTheSameInvitation) {
    const Invitation invitation("192.168.1.20", 52000, sampleSecret());
    const auto text = invitation.text();
    EXPECT_EQ(text, "ulk1://192.168.1.20:52000#" + fragment);
    // 32 bytes are 256 bits: 42 groups of six and 4 bits left over, so 43 characters without
    // padding.
    ASSERT_EQ(fragment.size(), 43u);
    EXPECT_NE(fragment.find_first_of("-_"), std::string::npos);  // the sample exercises the URL alphabet

    const Invitation parsed(text);
    EXPECT_EQ(parsed, invitation);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(parsed.address(), (Invitation::IPv4{192, 168, 1, 20}));
}

TEST(Invitation, LongestLinkIs72Characters) {
    const Invitation invitation("192.168.100.200", 65535, sampleSecret());
    // 7 for the scheme and slashes, 15 for the host, 1 for the colon, 5 for the port, 1 for the
    // hash sign and 43 for the secret.
    EXPECT_EQ(invitation.text().size(), 72u);
    EXPECT_EQ(Invitation(invitation.text()), invitation);
}

TEST(Invitation, SurroundingWhiteSpaceIsDropped) {
    const std::string link = "ulk1://10.0.0.1:4000#" + fragment;
    // The last two entries use the no-break space, the line separator and the ideographic space in
    // UTF-8, so trimming ASCII blanks alone would not be enough.
    for (const std::string& pasted : {"  " + link + "  ", link + "\n", "\t" + link + "\r\n", "\n\n" + link,
                                      "\xC2\xA0" + link + "\xE2\x80\xA8", "\xE3\x80\x80" + link}) {
        ASSERT_TRUE(parses(pasted)) << pasted;
        EXPECT_EQ(Invitation(pasted).host, "10.0.0.1");
    }
    // Trimming applies to the two ends; a space inside the link still makes it invalid.
    EXPECT_FALSE(parses("ulk1://10.0.0.1:4000 #" + fragment));
    EXPECT_FALSE(parses("ulk1:// 10.0.0.1:4000#" + fragment));
}

TEST(Invitation, RefusesEveryMalformedPart) {
    const std::string good = "ulk1://10.0.0.1:4000#" + fragment;
    // The refusals below mean something only if the undamaged link parses.
    ASSERT_TRUE(parses(good));
    const std::string refused[] = {
        "",
        "ulk1://",
        "ULK1://10.0.0.1:4000#" + fragment,
        "ulk2://10.0.0.1:4000#" + fragment,
        "http://10.0.0.1:4000#" + fragment,
        "ulk1:10.0.0.1:4000#" + fragment,
        "ulk1:/10.0.0.1:4000#" + fragment,
        // port
        "ulk1://10.0.0.1:0#" + fragment,
        "ulk1://10.0.0.1#" + fragment,
        "ulk1://10.0.0.1:#" + fragment,
        "ulk1://10.0.0.1:65536#" + fragment,
        "ulk1://10.0.0.1:99999999999999999999#" + fragment,
        "ulk1://10.0.0.1:+80#" + fragment,
        "ulk1://10.0.0.1:8a#" + fragment,
        // fragment
        "ulk1://10.0.0.1:4000",
        "ulk1://10.0.0.1:4000#",
        "ulk1://10.0.0.1:4000#" + fragment.substr(0, 42),
        "ulk1://10.0.0.1:4000#" + fragment + "A",
        "ulk1://10.0.0.1:4000#" + fragment.substr(0, 42) + "*",
        "ulk1://10.0.0.1:4000#" + fragment.substr(0, 42) + "=",
        "ulk1://10.0.0.1:4000#" + fragment.substr(0, 42) + ".",
        "ulk1://10.0.0.1:4000#" + fragment.substr(0, 41) + "%4",
        "ulk1://10.0.0.1:4000#" + fragment.substr(0, 20) + "#" + fragment.substr(21),
        // path, query, user
        "ulk1://10.0.0.1:4000/#" + fragment,
        "ulk1://10.0.0.1:4000/x#" + fragment,
        "ulk1://10.0.0.1:4000?#" + fragment,
        "ulk1://10.0.0.1:4000?a=1#" + fragment,
        "ulk1://user@10.0.0.1:4000#" + fragment,
        "ulk1://user:pw@10.0.0.1:4000#" + fragment,
        "ulk1://@10.0.0.1:4000#" + fragment,
        // host
        "ulk1://example.local:4000#" + fragment,
        "ulk1://[::1]:4000#" + fragment,
        "ulk1://8.8.8.8:4000#" + fragment,
        "ulk1://010.0.0.1:4000#" + fragment,
        "ulk1://10.0.0.+1:4000#" + fragment,
        "ulk1://10.0.0.01:4000#" + fragment,
        "ulk1://0x0a.0.0.1:4000#" + fragment,
        "ulk1://167772161:4000#" + fragment,
        "ulk1://10.0.0.1.:4000#" + fragment,
        "ulk1://:4000#" + fragment,
    };
    for (const auto& link : refused) EXPECT_FALSE(parses(link)) << link;
}

TEST(Invitation, PortBoundsAndFragmentAlphabet) {
    // Both ends of the port range are allowed; 0 and 65536, one step outside, are in the refused
    // table.
    EXPECT_EQ(Invitation("ulk1://127.0.0.1:65535#" + fragment).port, 65535);
    EXPECT_EQ(Invitation("ulk1://127.0.0.1:1#" + fragment).port, 1);
    // Every 43-character base64url text of 32 bytes is accepted.
    const Bytes ones(32, 0xFF);
    // All bits set encode as 42 underscores and a final 8, whose low two bits are the zero filling
    // after the last 4 data bits.
    const Invitation parsed("ulk1://169.254.3.4:9#" + Base64::encodeUrl(ones));
    EXPECT_EQ(parsed.secret, ones);
}

TEST(Invitation, PrivateAddresses) {
    // Taken from the edges and insides of 10/8, 127/8, 169.254/16, 172.16/12 and 192.168/16.
    for (std::string_view host :
         {"10.0.0.1", "10.255.255.255", "127.0.0.1", "169.254.3.4", "172.16.0.1", "172.31.255.255", "192.168.0.1"}) {
        EXPECT_TRUE(Invitation::isPrivateIPv4(host)) << host;
    }
    // First come addresses outside those ranges, some just one step away such as 172.15 and
    // 172.32, then malformed spellings. "1O" has a capital letter O, and the last entry uses
    // Arabic-Indic digits, so digits must be tested as ASCII.
    for (std::string_view host :
         {"0.0.0.0", "172.15.0.1", "172.32.0.1", "169.253.0.1", "192.169.0.1", "8.8.8.8", "100.64.0.1", "11.0.0.1",
          "10.0.0", "10.0.0.0.1", "10..0.1", ".10.0.0.1", "10.0.0.256", "10.0.0.x", "", "...", "010.0.0.1",
          "0172.016.0.1", "10.0.0.+1", "10.0.0.-1", "10.0.0.01", "10.0.0.1 ", " 10.0.0.1", "10.0.0.1\n",
          "1O.0.0.1", "10.0.0.1000", "\xD9\xA1\xD9\xA0.0.0.1"}) {
        EXPECT_FALSE(Invitation::isPrivateIPv4(host)) << host;
    }
}

TEST(Invitation, AddressIsTheParsedBinaryForm) {
    struct Case {
        const char* text;
        // None means the text must not parse. Public and reserved addresses do parse here, because
        // being private is a separate question for isPrivateIPv4().
        std::optional<Invitation::IPv4> address;
    };
    const Case cases[] = {
        {"10.0.0.1", Invitation::IPv4{10, 0, 0, 1}},
        {"192.168.1.20", Invitation::IPv4{192, 168, 1, 20}},
        {"0.0.0.0", Invitation::IPv4{0, 0, 0, 0}},
        {"255.255.255.255", Invitation::IPv4{255, 255, 255, 255}},
        {"010.0.0.1", std::nullopt},
        {"10.0.0.08", std::nullopt},
        {"10.0.1", std::nullopt},
        {"10.0.0.1/8", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Invitation::parseIPv4(c.text), c.address) << c.text;
        // Each address has one accepted spelling, so writing it out must give back the text it
        // came from.
        if (c.address) {
            EXPECT_EQ(Invitation::ipv4Text(*c.address), c.text);
        }
    }
    // A memberwise invitation with a host that is not canonical has no address to connect to.
    EXPECT_FALSE(Invitation("010.0.0.1", 4000, sampleSecret()).address().has_value());
}

TEST(Invitation, RandomSecretsAreFullAndFresh) {
    std::set<Bytes> seen;
    for (int i = 0; i < 16; ++i) {
        const auto secret = Invitation::randomSecret();
        ASSERT_EQ(secret.size(), 32u);
        seen.insert(secret);
    }
    // The set drops duplicates, so a count of 16 means no secret came up twice.
    EXPECT_EQ(seen.size(), 16u);
}

TEST(Invitation, GeneratorFailureIsAnError) {
    bool called = false;
    try {
        // Stands in for the random source and reports failure; randomSecret() must then throw and
        // not return the unfilled buffer.
        Invitation::randomSecret([&](std::span<std::uint8_t> out) {
            called = true;
            EXPECT_EQ(out.size(), 32u);
            return false;
        });
        ADD_FAILURE() << "a failed generator gave a secret";
    } catch (const WireError& error) {
        EXPECT_EQ(error, WireError::invalidInvitation);
    }
    // Without this, an error thrown before the generator was even asked would pass.
    EXPECT_TRUE(called);
}

}  // namespace
}  // namespace tessam
