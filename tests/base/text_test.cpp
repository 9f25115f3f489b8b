/*
 * Pins down the text helpers on raw UTF-8: counting and cutting by what a reader sees as one
 * character, checking encoding, stripping unseen characters, and testing for digits. The inputs
 * are spelled as byte escapes where byte count and character count differ.
 */
#include <gtest/gtest.h>

#include "base/text.h"

namespace tessam {
namespace {

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(Text, CountsGraphemeClustersNotBytesOrScalars) {
    EXPECT_EQ(Text::graphemeCount(""), 0u);
    EXPECT_EQ(Text::graphemeCount("abc"), 3u);
    EXPECT_EQ(Text::graphemeCount(repeat("e\xCC\x81", 40)), 40u);          // e + combining acute
    EXPECT_EQ(Text::graphemeCount("\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8"), 1u);  // flag: two regional indicators
    EXPECT_EQ(Text::graphemeCount("\r\n"), 1u);
}

TEST(Text, PrefixKeepsWholeClusters) {
    // An e with its accent takes three bytes, so a limit of 2 keeps six bytes and never parts a
    // letter from its accent.
    EXPECT_EQ(Text::prefixGraphemes(repeat("e\xCC\x81", 5), 2), repeat("e\xCC\x81", 2));
    EXPECT_EQ(Text::prefixGraphemes("abc", 10), "abc");
    EXPECT_EQ(Text::prefixGraphemes("abc", 0), "");
}

TEST(Text, Utf8Validity) {
    EXPECT_TRUE(Text::isValidUtf8(std::string_view("Mac · Ñandú")));
    // A lead byte that promises a second byte, with nothing after it.
    EXPECT_FALSE(Text::isValidUtf8(std::string_view("\xC3")));
    EXPECT_FALSE(Text::isValidUtf8(std::string_view("\xED\xA0\x80")));  // surrogate
    EXPECT_FALSE(Text::isValidUtf8(std::string_view("\xC0\xAF")));      // overlong
}

TEST(Text, RemovesControlAndFormatScalars) {
    EXPECT_EQ(Text::withoutControlCharacters("a\tb\nc\x7F"), "abc");
    EXPECT_EQ(Text::withoutControlCharacters("evil\xE2\x80\xAEgpj.exe"), "evilgpj.exe");  // U+202E
    EXPECT_EQ(Text::withoutControlCharacters("x\xE2\x80\x8By"), "xy");                     // U+200B
    EXPECT_EQ(Text::withoutControlCharacters("\x01\x02"), "");
    EXPECT_EQ(Text::withoutControlCharacters("Año"), "Año");
}

TEST(Text, AsciiDigitsOfExactLength) {
    EXPECT_TRUE(Text::isAsciiDigits("012345678901", 12));
    EXPECT_FALSE(Text::isAsciiDigits("01234567890", 12));
    EXPECT_FALSE(Text::isAsciiDigits("01234567890a", 12));
    // The first digit takes two bytes, so this is 12 bytes but 11 characters: the length in bytes
    // matches and the text must still be refused.
    EXPECT_FALSE(Text::isAsciiDigits("\xD9\xA0\x31\x32\x33\x34\x35\x36\x37\x38\x39\x30", 12));  // Arabic-Indic zero
}

}  // namespace
}  // namespace tessam
