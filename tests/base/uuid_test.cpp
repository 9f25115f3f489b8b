/*
 * Checks that random identifiers have the version 4 text form and differ, and that parsing takes
 * both cases back to an equal value.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/uuid.h"

namespace tessam {
namespace {

TEST(Uuid, RandomIdsAreVersionFourUpperCaseAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto text = Uuid::random().string();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        // Index 19 holds the variant digit, whose top two bits are fixed, leaving 8, 9, A or B.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'z') << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, ParsesEitherCaseAndRefusesMalformedText) {
    auto id = Uuid::random();
    EXPECT_EQ(Uuid::parse(id.string()), id);
    std::string lower = id.string();
    for (auto& c : lower) c = char(std::tolower(c));
    EXPECT_EQ(Uuid::parse(lower), id);
    // In order: empty, plain words, no hyphens, one digit short, one too many, a hyphen moved by
    // one, and G, which is no hex digit.
    for (const char* bad : {"", "not-a-uuid", "E621E1F8C36C495AB2A6A5AB6D2D4D8B",
                            "E621E1F8-C36C-495A-B2A6-A5AB6D2D4D8", "E621E1F8-C36C-495A-B2A6-A5AB6D2D4D8BX",
                            "E621E1F8-C36C-495AB-2A6-A5AB6D2D4D8B", "G621E1F8-C36C-495A-B2A6-A5AB6D2D4D8B"}) {
        EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace tessam
