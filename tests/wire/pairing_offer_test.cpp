/*
 * Checks the JSON form of PairingOffer and, separately, its validity rules. decode() judges the
 * structure: required keys, value types and strict base64. isValid() judges the values: the ID's
 * digits, the key's length, and the number and length of the features. A body can therefore decode
 * into an offer that is still invalid. The strictness cases start from goodOffer and change one
 * field each, so the verdict belongs to that field.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "wire/json_fields.h"
#include "wire/pairing_offer.h"

namespace tessam {
namespace {

using test::FieldCase;
using test::JsonFields;

Bytes key(std::size_t size, std::uint8_t fill = 0x5A) { return Bytes(size, fill); }

// Adds quotes but escapes nothing, which is enough for base64 text because it holds no quotes or
// backslashes.
std::string jsonString(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The values are raw JSON tokens, so the ID carries its own quotes. There is no features key, so
// with() adds one when given a token.
const JsonFields goodOffer = {{"id", "\"012345678901\""}, {"key", jsonString(Base64::encode(key(32)))}};

// Eight entries, which is also the most that isValid() allows.
const std::vector<std::string> allFeatures = {"screen-switch-v1", "quality-v1",   "video-efficient-v1",
                                              "voice-channel-v1", "files-v1",     "cursor-v1",
                                              "recording-v1",     "recording-clock-v1"};

TEST(PairingOffer, RoundTripsWithAndWithoutFeatures) {
    Bytes binaryKey(32);
    // Runs from 255 down to 38 without a repeat, so bytes out of order would show.
    for (std::size_t i = 0; i < binaryKey.size(); ++i) binaryKey[i] = std::uint8_t(255 - i * 7);
    // Features that are filled, empty and absent must come back as three different things, and an
    // ID must keep its leading zeros.
    const PairingOffer offers[] = {
        {"000000000001", binaryKey, allFeatures},
        {"999999999999", binaryKey, std::vector<std::string>{}},
        {"123456789012", binaryKey, std::nullopt},
    };
    for (const auto& offer : offers) {
        const auto body = offer.encoded();
        const auto back = PairingOffer::decode(body);
        ASSERT_TRUE(back.has_value()) << asText(body);
        EXPECT_EQ(*back, offer) << asText(body);
        EXPECT_TRUE(back->isValid());
    }
}

TEST(PairingOffer, AbsentFeaturesLeaveNoKeyAtAll) {
    const PairingOffer offer{"123456789012", key(32), std::nullopt};
    // Reads the raw JSON because decode() treats a missing key and null alike and would hide the
    // difference.
    const auto json = nlohmann::json::parse(asText(offer.encoded()));
    EXPECT_FALSE(json.contains("features"));
    EXPECT_EQ(json.at("key").get<std::string>(), Base64::encode(key(32)));  // standard, padded
    const PairingOffer empty{"123456789012", key(32), std::vector<std::string>{}};
    // An empty list is written out as an array, which keeps it distinct from no features.
    EXPECT_TRUE(nlohmann::json::parse(asText(empty.encoded())).at("features").is_array());
}

TEST(PairingOffer, DecodingIsStrict) {
    // No token removes the key, while "null" keeps it with a JSON null. The features row without a
    // token leaves goodOffer unchanged, so it also proves that the starting body decodes. In the
    // key ending in \\n, JSON turns the escape into a real line break, so it is the base64 decoder
    // that must refuse it.
    const FieldCase cases[] = {
        {"id", std::nullopt, false},
        {"key", std::nullopt, false},
        {"id", "null", false},
        {"key", "null", false},
        {"id", "12345678901", false},  // a number, not a string
        {"key", "[1,2]", false},
        {"key", "\"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo\"", false},  // padding missing
        {"key", "\"WlpaWlpa WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=\"", false},
        {"key", "\"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=\\n\"", false},
        {"key", "\"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWl-_\"", false},  // URL alphabet
        {"features", std::nullopt, true},
        {"features", "null", true},
        {"features", "[]", true},
        {"features", "\"files-v1\"", false},
        {"features", "[\"files-v1\",1]", false},
        {"features", "[\"files-v1\",null]", false},
        {"features", "{}", false},
        {"extra", "[1,{\"a\":null}]", true},
    };
    for (const auto& c : cases) {
        const auto body = goodOffer.with(c.key, c.token);
        EXPECT_EQ(PairingOffer::decode(body.bytes()).has_value(), c.decodes) << test::describe(c) << " " << body.text();
    }
    const auto nullFeatures = PairingOffer::decode(goodOffer.with("features", "null").bytes());
    ASSERT_TRUE(nullFeatures.has_value());
    // A null list must become no features, not an empty list; the table checks only that it
    // decodes.
    EXPECT_FALSE(nullFeatures->features.has_value());
}

TEST(PairingOffer, Validity) {
    auto features = [](std::size_t count, std::size_t length) {
        return std::vector<std::string>(count, std::string(length, 'f'));
    };
    struct Case {
        const char* name;
        PairingOffer offer;
        bool valid;
    };
    // Two IDs end in digits from other scripts. The fullwidth one has 12 characters and the
    // Arabic-Indic one 12 bytes, so neither count is enough and the digits must be ASCII.
    const Case cases[] = {
        {"no features", {"012345678901", key(32), std::nullopt}, true},
        {"empty features", {"012345678901", key(32), std::vector<std::string>{}}, true},
        {"the eight capabilities", {"012345678901", key(32), allFeatures}, true},
        {"eight of 40", {"012345678901", key(32), features(8, 40)}, true},
        {"nine entries", {"012345678901", key(32), features(9, 1)}, false},
        {"an entry of 41", {"012345678901", key(32), features(1, 41)}, false},
        {"40 clusters of 80 scalars",
         {"012345678901", key(32), std::vector<std::string>{[] {
              // Each turn adds one visible character made of two scalars and three bytes. The
              // entry has 40 characters but 120 bytes and must pass, so the limit of 40 counts
              // characters.
              std::string s;
              for (int i = 0; i < 40; ++i) s += "e\xCC\x81";
              return s;
          }()}},
         true},
        {"11 digits", {"01234567890", key(32), std::nullopt}, false},
        {"13 digits", {"0123456789012", key(32), std::nullopt}, false},
        {"11 digits and a letter", {"01234567890a", key(32), std::nullopt}, false},
        {"a space", {"012345 78901", key(32), std::nullopt}, false},
        {"fullwidth digit", {"01234567890\xEF\xBC\x91", key(32), std::nullopt}, false},
        {"arabic-indic digit", {"0123456789\xD9\xA1", key(32), std::nullopt}, false},
        {"31-byte key", {"012345678901", key(31), std::nullopt}, false},
        {"33-byte key", {"012345678901", key(33), std::nullopt}, false},
        {"empty key", {"012345678901", Bytes{}, std::nullopt}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.offer.isValid(), c.valid) << c.name;
}

TEST(PairingOffer, KeyLengthIsCheckedAfterDecoding) {
    for (std::size_t size : {31u, 33u}) {
        // Both keys are well-formed base64, so decoding succeeds.
        const auto decoded = PairingOffer::decode(goodOffer.with("key", jsonString(Base64::encode(key(size)))).bytes());
        ASSERT_TRUE(decoded.has_value());
        // The key must keep its real size; cutting or filling it to 32 bytes would hide the fault
        // from isValid().
        EXPECT_EQ(decoded->key.size(), size);
        EXPECT_FALSE(decoded->isValid());
    }
}

}  // namespace
}  // namespace tessam
