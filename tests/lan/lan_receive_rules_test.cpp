/*
 * Checks afterApproval for wire kinds 1 to 40 against expectations written down by hand, so a
 * changed rule fails for exactly the combinations it touches. On links that are not file channels,
 * each kind is crossed with role, screen switching, quality and cursor, and expected() turns a
 * table letter and two capability flags into a verdict. File channels are checked apart, with a
 * rule stated by number range because it does not depend on the role.
 */
#include <gtest/gtest.h>

#include <map>

#include "lan/lan_receive_rules.h"

namespace tessam {
namespace {

using Verdict = LANReceiveRules::Verdict;

// The receive table written out kind by kind: what a guest and a host link do
// after approval, without and with screen switching ('d' deliver, 'r' refuse,
// 'h' heartbeat drop, 'p' pairing, 'v' voice offer, 'f' file offer, 'q'
// deliver only with quality, 'c' cursor only with the cursor capability).
struct Row {
    // The raw packet kind. The test looks a row up by this value, not by its position in the
    // table.
    int wire;
    char guest;
    char guestSwitching;
    char host;
    char hostSwitching;
};
// Example: {6, 'r', 'd', 'd', 'd'} says that a guest refuses kind 6 until screen switching is on,
// while a host delivers it either way.
const Row table[] = {
    {1, 'r', 'r', 'r', 'r'},  {2, 'r', 'r', 'r', 'r'},  {3, 'd', 'd', 'r', 'd'},  {4, 'd', 'd', 'r', 'd'},
    {5, 'd', 'd', 'd', 'd'},  {6, 'r', 'd', 'd', 'd'},  {7, 'd', 'd', 'r', 'd'},  {8, 'd', 'd', 'r', 'd'},
    {9, 'r', 'd', 'd', 'd'},  {10, 'r', 'r', 'r', 'r'}, {11, 'h', 'h', 'h', 'h'}, {12, 'p', 'p', 'p', 'p'},
    {13, 'r', 'd', 'r', 'd'}, {14, 'r', 'd', 'r', 'd'}, {15, 'r', 'd', 'r', 'd'}, {16, 'r', 'd', 'r', 'd'},
    {17, 'v', 'v', 'r', 'r'}, {18, 'q', 'q', 'q', 'q'}, {19, 'q', 'q', 'q', 'q'}, {20, 'f', 'f', 'r', 'r'},
    {21, 'r', 'r', 'r', 'r'}, {22, 'r', 'r', 'r', 'r'}, {23, 'r', 'r', 'r', 'r'}, {24, 'r', 'r', 'r', 'r'},
    {25, 'r', 'r', 'r', 'r'}, {26, 'r', 'r', 'r', 'r'}, {27, 'r', 'r', 'r', 'r'}, {28, 'r', 'r', 'r', 'r'},
    {29, 'r', 'r', 'r', 'r'}, {30, 'r', 'r', 'r', 'r'}, {31, 'r', 'r', 'r', 'r'}, {32, 'c', 'c', 'c', 'c'},
    {33, 'r', 'r', 'r', 'r'}, {34, 'r', 'r', 'r', 'r'}, {35, 'd', 'd', 'd', 'd'}, {36, 'd', 'd', 'd', 'd'},
    {37, 'd', 'd', 'd', 'd'}, {38, 'd', 'd', 'd', 'd'}, {39, 'd', 'd', 'd', 'd'}, {40, 'd', 'd', 'd', 'd'},
};

// Only 'q' and 'c' look at a flag. The letter 'r' has no case of its own and reaches refuse
// through the default.
Verdict expected(char code, bool quality, bool cursor) {
    switch (code) {
        case 'd':
            return Verdict::deliver;
        case 'h':
            return Verdict::drop;
        case 'p':
            return Verdict::readPairing;
        case 'v':
            return Verdict::voiceOffer;
        case 'f':
            return Verdict::fileChannelOffer;
        case 'q':
            return quality ? Verdict::deliver : Verdict::refuse;
        case 'c':
            return cursor ? Verdict::cursorState : Verdict::refuse;
        default:
            return Verdict::refuse;
    }
}

TEST(LanReceiveRules, MainAndVoiceLinksFollowTheTableForEveryKindRoleAndCapability) {
    // The loop visits only rows that exist, so a row lost in an edit would go unnoticed without
    // this count.
    ASSERT_EQ(std::size(table), 40u);
    for (const auto& row : table) {
        // Dereferenced without a check, so each wire value in the table must be one that
        // packetKindFromRaw knows.
        const auto kind = *packetKindFromRaw(static_cast<std::uint8_t>(row.wire));
        for (bool guest : {true, false}) {
            for (bool switching : {false, true}) {
                for (bool quality : {false, true}) {
                    for (bool cursor : {false, true}) {
                        // A fresh state for each of the 16 combinations; fileChannel is not set
                        // here and keeps its default.
                        LANReceiveRules::State state;
                        state.role = guest ? LinkRole::guest : LinkRole::host;
                        state.screenSwitching = switching;
                        state.qualityCapable = quality;
                        state.cursorCapable = cursor;
                        const char code = guest ? (switching ? row.guestSwitching : row.guest)
                                                : (switching ? row.hostSwitching : row.host);
                        EXPECT_EQ(LANReceiveRules::afterApproval(kind, state), expected(code, quality, cursor))
                            << "wire " << row.wire << (guest ? " guest" : " host") << (switching ? " switching" : "")
                            << (quality ? " quality" : "") << (cursor ? " cursor" : "");
                    }
                }
            }
        }
    }
}

TEST(LanReceiveRules, FileLinksDeliverFileKindsOnly) {
    for (int wire = 1; wire <= 40; ++wire) {
        const auto kind = *packetKindFromRaw(static_cast<std::uint8_t>(wire));
        for (bool guest : {true, false}) {
            LANReceiveRules::State state;
            state.role = guest ? LinkRole::guest : LinkRole::host;
            state.fileChannel = true;
            // Every capability is on, so a refusal below can only come from the link being a file
            // channel.
            state.screenSwitching = true;
            state.qualityCapable = true;
            state.cursorCapable = true;
            // The ranges mirror the table: kinds 21 to 31 are refused on the other links and
            // delivered here, while 20, the file offer, is refused here. The heartbeat, 11, is
            // dropped on both.
            const Verdict want = wire == 11                   ? Verdict::drop
                                 : (wire >= 21 && wire <= 31) ? Verdict::deliver
                                                              : Verdict::refuse;
            EXPECT_EQ(LANReceiveRules::afterApproval(kind, state), want) << "wire " << wire;
        }
    }
}

}  // namespace
}  // namespace tessam
