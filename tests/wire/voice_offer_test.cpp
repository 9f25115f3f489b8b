/*
 * Covers the JSON form of SideLinkOffer, a port and a secret carried as base64, and the separate
 * question of whether an offer can be used. Decode takes any 16-bit port and any secret that is
 * proper base64, even an empty one; isUsable then demands a nonzero port and exactly 32 bytes.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "wire/json_fields.h"
#include "wire/side_link_offer.h"

namespace tessam {
namespace {

using test::FieldCase;
using test::JsonFields;

// Adds quotes without escaping, which is enough for base64 because its alphabet has no quote or
// backslash.
std::string jsonString(std::string_view text) { return "\"" + std::string(text) + "\""; }

const JsonFields goodOffer = {{"port", "52000"}, {"secret", jsonString(Base64::encode(Bytes(32, 0x11)))}};

TEST(VoiceOffer, RoundTrips) {
    Bytes secret(32);
    // The cast keeps the low byte, so i = 7 gives 259 and stores 3. The 32 bytes all differ, which
    // exposes lost or reordered ones.
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = std::uint8_t(i * 37);
    for (std::uint16_t port : {std::uint16_t(1), std::uint16_t(52000), std::uint16_t(65535)}) {
        const SideLinkOffer offer{port, secret};
        const auto back = SideLinkOffer::decode(offer.encoded());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, offer);
        EXPECT_TRUE(back->isUsable());
    }
}

TEST(VoiceOffer, DecodingIsStrict) {
    const FieldCase cases[] = {
        {"port", std::nullopt, false},
        {"secret", std::nullopt, false},
        {"port", "null", false},
        {"port", "\"52000\"", false},
        {"port", "65536", false},
        {"port", "-1", false},
        {"port", "5200.5", false},
        {"port", "0", true},
        {"port", "65535", true},
        {"secret", "\"not base64!\"", false},
        {"secret", "\"\"", true},
        {"secret", "32", false},
        {"other", "1", true},
    };
    for (const auto& c : cases) {
        const auto body = goodOffer.with(c.key, c.token);
        EXPECT_EQ(SideLinkOffer::decode(body.bytes()).has_value(), c.decodes) << test::describe(c) << " " << body.text();
    }
}

TEST(VoiceOffer, UsableOnlyWithAPortAndAFullKey) {
    struct Case {
        std::uint16_t port;
        std::size_t secretSize;
        bool usable;
    };
    // Secrets of 31 and 33 bytes sit on either side of the required size, so a plain minimum check
    // would fail.
    for (const auto& c : {Case{52000, 32, true}, Case{0, 32, false}, Case{52000, 31, false}, Case{52000, 33, false},
                          Case{1, 0, false}}) {
        const auto decoded =
            SideLinkOffer::decode(SideLinkOffer{c.port, Bytes(c.secretSize, 0x22)}.encoded());
        ASSERT_TRUE(decoded.has_value());  // every one of these decodes
        EXPECT_EQ(decoded->isUsable(), c.usable) << c.port << " " << c.secretSize;
    }
}

}  // namespace
}  // namespace tessam
