/*
 * Checks the verdict for each packet kind on five lanes after approval, walking the wire values
 * from 1 to `packetKindCount`. Expected kinds are plain numbers, so renumbering a kind or moving
 * it to another lane fails here.
 */
#include <gtest/gtest.h>

#include <set>

#include "internet/internet_receive_rules.h"

namespace tessam {
namespace {

using Verdict = InternetReceiveRules::Verdict;

// Every kind on every lane, against the lanes' lists written out by wire value.
TEST(InternetReceiveRules, EachLaneAdmitsExactlyItsKinds) {
    const std::set<int> control = {6, 7, 8, 9, 12, 13, 14, 15, 16, 18, 19, 32, 35, 36, 37, 38, 39, 40};
    for (int value = 1; value <= packetKindCount; ++value) {
        const auto kind = *packetKindFromRaw(std::uint8_t(value));
        SCOPED_TRACE(std::string(packetKindName(kind)));
        const auto onMain = InternetReceiveRules::afterApproval(RTCLane::main, kind);
        // Asked first because the list can only tell deliver from refuse, and a heartbeat gets
        // neither on this lane.
        if (kind == PacketKind::heartbeat) {
            EXPECT_EQ(onMain, Verdict::drop);
        } else {
            EXPECT_EQ(onMain, control.contains(value) ? Verdict::deliver : Verdict::refuse);
        }
        EXPECT_EQ(InternetReceiveRules::afterApproval(RTCLane::video, kind),
                  value == 3 ? Verdict::deliver : Verdict::refuse);
        // Coded voice is admitted here as well as on its own lane, since the sender uses the
        // programme lane while the voice lane is not open.
        EXPECT_EQ(InternetReceiveRules::afterApproval(RTCLane::program, kind),
                  value == 33 ? Verdict::decodeProgram : value == 34 ? Verdict::decodeVoice : Verdict::refuse);
        EXPECT_EQ(InternetReceiveRules::afterApproval(RTCLane::voice, kind),
                  value == 34 ? Verdict::decodeVoice : Verdict::refuse);
        EXPECT_EQ(InternetReceiveRules::afterApproval(RTCLane::files, kind),
                  value >= 21 && value <= 31 ? Verdict::deliverFile : Verdict::refuse);
    }
}

}  // namespace
}  // namespace tessam
