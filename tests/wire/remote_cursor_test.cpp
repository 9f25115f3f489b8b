/*
 * Exercises how a RemoteCursor is written to JSON, read back, compared and judged valid. Decoding
 * and validity are separate steps: decode looks at keys, token types and integer ranges, while
 * isValid looks at the position, so a body can decode and still be refused later. The decoding
 * cases each start from one good body and change a single key of it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "wire/json_fields.h"
#include "wire/remote_cursor.h"

namespace tessam {
namespace {

using test::FieldCase;
using test::JsonFields;

const JsonFields goodCursor = {
    {"x", "0.5"}, {"y", "1"}, {"visible", "true"}, {"serial", "42"}, {"localOwner", "false"}};

TEST(RemoteCursor, RoundTripsEveryFieldExactly) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: a serial read through a double
    // would come back as 9007199254740992 and fail the comparison.
    const RemoteCursor cursors[] = {
        {0.5, 1.0, true, std::numeric_limits<std::uint64_t>::max(), false},
        {0.0, 0.0, false, 0, true},
        {0.3333333333333333, 0.9999999999999999, true, 9'007'199'254'740'993ULL, true},
    };
    for (const auto& cursor : cursors) {
        const auto body = cursor.encoded();
        ASSERT_TRUE(body.has_value());
        const auto back = RemoteCursor::decode(*body);
        ASSERT_TRUE(back.has_value()) << asText(*body);
        EXPECT_EQ(*back, cursor) << asText(*body);
    }
}

TEST(RemoteCursor, DecodingIsStrict) {
    // 18446744073709551616 is one past the 64-bit maximum and must fail, not wrap to 0. The serial
    // 42.0 fails although its value is whole, so the form of the token counts.
    const FieldCase cases[] = {
        {"x", std::nullopt, false},
        {"y", std::nullopt, false},
        {"visible", std::nullopt, false},
        {"serial", std::nullopt, false},
        {"localOwner", std::nullopt, false},
        {"visible", "null", false},
        {"visible", "1", false},
        {"visible", "\"true\"", false},
        {"localOwner", "0", false},
        {"x", "\"0.5\"", false},
        {"serial", "-1", false},
        {"serial", "1.5", false},
        {"serial", "42.0", false},
        {"serial", "18446744073709551615", true},
        {"serial", "18446744073709551616", false},
        {"x", "2", true},  // decodes; the validity test refuses it
        {"other", "null", true},
    };
    for (const auto& c : cases) {
        const auto body = goodCursor.with(c.key, c.token);
        EXPECT_EQ(RemoteCursor::decode(body.bytes()).has_value(), c.decodes) << test::describe(c) << " " << body.text();
    }
    // The values in field order, but without their keys, are not accepted.
    EXPECT_FALSE(RemoteCursor::decode(test::textBytes("[0.5,1,true,1,false]")).has_value());
}

TEST(RemoteCursor, ValidityTestsOnlyThePosition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, y;
        bool valid;
    };
    // -0.0 passes because it compares equal to 0. Both ends of the range 0 to 1 are inside it.
    const Case cases[] = {{0.5, 1, true},  {0, 0, true},        {1, 1, true},   {-0.0, 0, true},
                          {1.0000001, 0.5, false}, {0.5, -0.0000001, false}, {nan, 0.5, false}, {0.5, inf, false}};
    for (const auto& c : cases) {
        for (bool visible : {false, true}) {
            for (bool localOwner : {false, true}) {
                // The serial swings between 0 and its maximum together with visible, so a verdict
                // that leaned on either would break a case.
                RemoteCursor cursor{c.x, c.y, visible, visible ? 0 : ~0ULL, localOwner};
                EXPECT_EQ(cursor.isValid(), c.valid) << c.x << "," << c.y;
            }
        }
    }
}

TEST(RemoteCursor, EqualityComparesNumbersAndEveryField) {
    const RemoteCursor base{0.5, 0.25, true, 7, false};
    EXPECT_EQ(base, (RemoteCursor{0.5, 0.25, true, 7, false}));
    // The two zeros differ in their bits, so a bytewise comparison would fail here.
    EXPECT_EQ((RemoteCursor{0.0, 0.25, true, 7, false}), (RemoteCursor{-0.0, 0.25, true, 7, false}));
    EXPECT_NE(base, (RemoteCursor{0.5000001, 0.25, true, 7, false}));
    EXPECT_NE(base, (RemoteCursor{0.5, 0.25, false, 7, false}));
    EXPECT_NE(base, (RemoteCursor{0.5, 0.25, true, 8, false}));
    EXPECT_NE(base, (RemoteCursor{0.5, 0.25, true, 7, true}));
    const RemoteCursor notANumber{std::numeric_limits<double>::quiet_NaN(), 0.25, true, 7, false};
    // NaN is unequal to itself, so equality may not take a shortcut when both sides are the same
    // object.
    EXPECT_NE(notANumber, notANumber);
    EXPECT_FALSE(notANumber.encoded().has_value());
}

}  // namespace
}  // namespace tessam
