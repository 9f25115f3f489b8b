/*
 * Checks RemoteInput from its JSON body to its validity verdict: round trips, action names, strict
 * decoding, range limits and the refusal to encode non-finite numbers. Decoding accepts whatever
 * fits the field types, and isValid then applies the narrower limits, so code 65535 decodes but
 * code 128 is already invalid. Most bad bodies are the good one with a single token changed, which
 * ties each failure to that token.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/text.h"
#include "wire/json_fields.h"
#include "wire/remote_input.h"

namespace tessam {
namespace {

using test::FieldCase;
using test::JsonFields;

const JsonFields goodInput = {{"epoch", "\"E-1\""}, {"action", "\"down\""}, {"x", "0.25"}, {"y", "0.75"},
                              {"code", "1"},        {"flags", "131072"},    {"delta", "0"}};

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(RemoteInput, RoundTripsEveryFieldExactly) {
    // These inputs need to survive the trip, not to be valid: code 65535 lies far above the limit
    // of 127 that isValid applies. The flags value 0x1000000000001 is 2^48 + 1, so cutting it to
    // 32 bits would leave 1. The accented epoch shows that text outside ASCII comes back
    // unchanged.
    const RemoteInput inputs[] = {
        {"A3F1C2D4-0000-4000-8000-123456789ABC", RemoteInput::Action::scroll, 0.123456789012345, 1.0, 0,
         std::numeric_limits<std::uint64_t>::max(), -99.75},
        {"", RemoteInput::Action::keyDown, 0, 0, 65'535, 0x1'0000'0000'0001ULL, 0},
        {"época ñ", RemoteInput::Action::releaseAll, 1, 0.5, 127, 0x100000, 100},
    };
    for (const auto& input : inputs) {
        const auto body = input.encoded();
        ASSERT_TRUE(body.has_value());
        const auto back = RemoteInput::decode(*body);
        ASSERT_TRUE(back.has_value()) << asText(*body);
        EXPECT_EQ(*back, input) << asText(*body);
    }
}

TEST(RemoteInput, EveryActionNameAndNoOther) {
    // Each pair is checked in both directions and then through a whole body, so a name changed on
    // one side alone is caught.
    const std::pair<RemoteInput::Action, std::string_view> names[] = {
        {RemoteInput::Action::move, "move"},       {RemoteInput::Action::down, "down"},
        {RemoteInput::Action::up, "up"},           {RemoteInput::Action::scroll, "scroll"},
        {RemoteInput::Action::keyDown, "keyDown"}, {RemoteInput::Action::keyUp, "keyUp"},
        {RemoteInput::Action::flags, "flags"},     {RemoteInput::Action::releaseAll, "releaseAll"},
    };
    for (const auto& [action, name] : names) {
        EXPECT_EQ(rawValue(action), name);
        EXPECT_EQ(remoteInputActionFromRaw(name), action);
        const auto decoded = RemoteInput::decode(goodInput.with("action", "\"" + std::string(name) + "\"").bytes());
        ASSERT_TRUE(decoded.has_value()) << name;
        EXPECT_EQ(decoded->action, action);
    }
    // Names match exactly: another case, a shortened name, a leading space or an empty string
    // gives no action, and a body carrying such a name fails as a whole instead of falling back to
    // a default.
    for (std::string_view wrong : {"Move", "MOVE", "mov", "keydown", "release_all", "", " move"}) {
        EXPECT_FALSE(remoteInputActionFromRaw(wrong).has_value()) << wrong;
        EXPECT_FALSE(RemoteInput::decode(goodInput.with("action", "\"" + std::string(wrong) + "\"").bytes()))
            << wrong;
    }
}

TEST(RemoteInput, DecodingIsStrictAboutKeysTypesAndIntegers) {
    // For integer fields the spelling matters as well as the value: 1.0 and 1e2 are whole numbers
    // but fail, while -0 passes as an integer. Code 65536 would wrap to 0 in 16 bits and must be
    // refused. The floating-point fields are looser and take 1 and 5e-1, but 1e400 is beyond the
    // range of a double. Keys are case-sensitive, so "Epoch" counts as an unknown key and does not
    // disturb "epoch".
    const FieldCase cases[] = {
        {"epoch", std::nullopt, false},
        {"action", std::nullopt, false},
        {"x", std::nullopt, false},
        {"y", std::nullopt, false},
        {"code", std::nullopt, false},
        {"flags", std::nullopt, false},
        {"delta", std::nullopt, false},
        {"epoch", "null", false},
        {"x", "null", false},
        {"flags", "null", false},
        {"epoch", "7", false},
        {"action", "1", false},
        {"x", "\"0.5\"", false},
        {"y", "true", false},
        {"delta", "[1]", false},
        {"code", "\"1\"", false},
        {"code", "70000", false},
        {"code", "65536", false},
        {"code", "65535", true},
        {"code", "-1", false},
        {"code", "1.5", false},
        {"code", "1.0", false},
        {"code", "1e2", false},
        {"code", "-0", true},
        {"flags", "18446744073709551615", true},
        {"flags", "18446744073709551616", false},
        {"flags", "-1", false},
        {"flags", "0.5", false},
        {"x", "1", true},
        {"x", "5e-1", true},
        {"delta", "-100", true},
        {"delta", "1e400", false},
        {"unknown", "{\"nested\":[1,2,3]}", true},
        {"Epoch", "\"other\"", true},
    };
    for (const auto& c : cases) {
        const auto body = goodInput.with(c.key, c.token);
        EXPECT_EQ(RemoteInput::decode(body.bytes()).has_value(), c.decodes) << test::describe(c) << " " << body.text();
    }
}

TEST(RemoteInput, FlagsAndExtraKeysReadExactly) {
    // A double would round this flags value up to 2^64, which no longer fits the field, so the
    // exact maximum proves that the integer is read directly.
    const auto decoded = RemoteInput::decode(
        goodInput.with("flags", "18446744073709551615").with("extra", "\"ignored\"").bytes());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->flags, std::numeric_limits<std::uint64_t>::max());
    const auto plain = RemoteInput::decode(goodInput.bytes());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->epoch, "E-1");
    EXPECT_EQ(plain->x, 0.25);
    EXPECT_EQ(plain->y, 0.75);
    EXPECT_EQ(plain->code, 1);
    EXPECT_EQ(plain->flags, 131072u);
}

TEST(RemoteInput, RefusesPayloadsThatAreNotOneObject) {
    // Text after the closing brace fails even when it is a second object. The last entry holds a
    // lone 0xC3, which opens a two-byte UTF-8 sequence that the quote then breaks off.
    for (std::string_view text : {"", "[]", "null", "\"move\"", "{", "{}", "{} {}", "{\"epoch\":\"a\"}x",
                                  "{\"epoch\":\"\xC3\"}"}) {
        EXPECT_FALSE(RemoteInput::decode(test::textBytes(text)).has_value()) << text;
    }
    // Invalid UTF-8 inside an otherwise good body.
    EXPECT_FALSE(RemoteInput::decode(goodInput.with("epoch", "\"a\xFF\"").bytes()).has_value());
}

TEST(RemoteInput, Validity) {
    struct Case {
        const char* name;
        RemoteInput input;
        bool valid;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The argument order differs from the field order: delta comes before code here but last in
    // the struct. Both are numbers, so swapped arguments can compile and test the wrong limit. The
    // flags have all bits set, so the valid cases also show that no flag value of this kind is
    // refused.
    auto make = [](double x, double y, double delta, std::uint16_t code, std::string epoch) {
        return RemoteInput{std::move(epoch), RemoteInput::Action::move, x, y, code, ~0ULL, delta};
    };
    // The limits are inclusive: 0 to 1 for x and y, -100 to 100 for delta, 127 for code and 40 for
    // the epoch length. That length counts user-visible characters, not bytes or code points: 40
    // times "e" plus a combining accent is 80 code points and 120 bytes yet passes, while 41 times
    // a two-byte letter is just 82 bytes and fails.
    const Case cases[] = {
        {"corners", make(1.0, 0.0, 0, 0, "e"), true},
        {"other corners", make(0.0, 1.0, 0, 0, "e"), true},
        {"x just above 1", make(1.0000001, 0.5, 0, 0, "e"), false},
        {"x just below 0", make(-0.0000001, 0.5, 0, 0, "e"), false},
        {"y just above 1", make(0.5, 1.0000001, 0, 0, "e"), false},
        {"x NaN", make(nan, 0.5, 0, 0, "e"), false},
        {"y infinite", make(0.5, inf, 0, 0, "e"), false},
        {"delta -100", make(0.5, 0.5, -100, 0, "e"), true},
        {"delta 100", make(0.5, 0.5, 100, 0, "e"), true},
        {"delta 100.5", make(0.5, 0.5, 100.5, 0, "e"), false},
        {"delta -100.5", make(0.5, 0.5, -100.5, 0, "e"), false},
        {"delta NaN", make(0.5, 0.5, nan, 0, "e"), false},
        {"delta infinite", make(0.5, 0.5, -inf, 0, "e"), false},
        {"code 127", make(0.5, 0.5, 0, 127, "e"), true},
        {"code 128", make(0.5, 0.5, 0, 128, "e"), false},
        {"epoch of 40", make(0.5, 0.5, 0, 0, repeat("a", 40)), true},
        {"epoch of 41", make(0.5, 0.5, 0, 0, repeat("a", 41)), false},
        {"epoch of a UUID", make(0.5, 0.5, 0, 0, "6F9619FF-8B86-D011-B42D-00C04FC964FF"), true},
        {"40 clusters of 80 scalars", make(0.5, 0.5, 0, 0, repeat("e\xCC\x81", 40)), true},
        {"41 clusters of two bytes", make(0.5, 0.5, 0, 0, repeat("\xC3\xB1", 41)), false},
        {"empty epoch", make(0.5, 0.5, 0, 0, ""), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.input.isValid(), c.valid) << c.name;
}

TEST(RemoteInput, NonFiniteNumbersAreNotEncoded) {
    RemoteInput input{"e", RemoteInput::Action::move, 0.5, 0.5, 0, 0, 0};
    EXPECT_TRUE(input.encoded().has_value());
    input.delta = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(input.encoded().has_value());
    // Delta must be finite again before x becomes NaN, or the second refusal could still come from
    // delta.
    input.delta = 0;
    input.x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(input.encoded().has_value());
}

}  // namespace
}  // namespace tessam
