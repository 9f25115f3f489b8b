/*
 * Checks the standard and the URL form of Base64 through round trips, fixed texts and malformed
 * input.
 */
#include <gtest/gtest.h>

#include "base/base64.h"

namespace tessam {
namespace {

TEST(Base64, RoundTripsEveryLengthAroundAGroup) {
    // Lengths 0 to 39 cover each remainder modulo 3, and so zero, one and two padding signs.
    for (std::size_t n = 0; n < 40; ++n) {
        Bytes data(n);
        // The cast wraps: i = 7 gives 270, stored as 14.
        for (std::size_t i = 0; i < n; ++i) data[i] = std::uint8_t(i * 37 + 11);
        auto text = Base64::encode(data);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(Base64::decode(text), data) << text;
        auto url = Base64::encodeUrl(data);
        EXPECT_EQ(url.find('='), std::string::npos);
        EXPECT_EQ(Base64::decodeUrl(url), data) << url;
    }
}

TEST(Base64, KnownVectors) {
    EXPECT_EQ(Base64::encode(asBytes("foobar")), "Zm9vYmFy");
    EXPECT_EQ(Base64::encode(asBytes("fo")), "Zm8=");
    EXPECT_EQ(Base64::encode(asBytes("f")), "Zg==");
    // These bits split into 62, 63 and 60, so both characters that differ between the alphabets
    // appear.
    EXPECT_EQ(Base64::encode(Bytes{0xfb, 0xff}), "+/8=");
    EXPECT_EQ(Base64::encodeUrl(Bytes{0xfb, 0xff}), "-_8");
}

TEST(Base64, RefusesEverythingNotStrictlyFormed) {
    for (const char* bad : {"Zm8", "Zg=", "Zg", "Z===", "Zm9v\nYmFy", " Zm9v", "Zm9v YmFy", "Zm=8", "Zg==Zg==",
                            "Zm9v-_8=", "Zm9vYmF!", "====", "Zg=a"}) {
        EXPECT_FALSE(Base64::decode(bad).has_value()) << bad;
    }
    for (const char* bad : {"Zg==", "+/8", "Zm9vY", "Zm 9v", "Zm9v="}) {
        EXPECT_FALSE(Base64::decodeUrl(bad).has_value()) << bad;
    }
    // Empty text is valid and gives empty data, not a refusal.
    EXPECT_EQ(Base64::decode("")->size(), 0u);
}

}  // namespace
}  // namespace tessam
