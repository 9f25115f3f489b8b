/*
 * Decides, from a fixed table, what happens to a packet once the call is approved, given its kind
 * and the lane it came on. The kind selects a row and the lane a column; nothing is stored between
 * calls. InternetLink acts on the verdict: it delivers, decodes or drops the packet, or ends the
 * session on a refusal.
 */
#include "internet/internet_receive_rules.h"

#include <array>

#include "wire/packet_kind_table.h"

namespace tessam {
namespace {

using K = PacketKind;
using V = InternetReceiveRules::Verdict;
// Short names for the two commonest verdicts keep the table's columns readable. A `no` is severe:
// the link fails with invalidMessage, so use V::drop for a packet that may arrive but needs no
// delivery.
constexpr V no = V::refuse;
constexpr V yes = V::deliver;

// One kind's verdict on each lane. Both roles receive alike.
struct Row {
    // Used only by the compile-time check; the lookup goes by position and does not compare it.
    PacketKind kind;
    // The table fills these fields by position, so reordering them without reordering every row
    // would silently swap the lanes' rules.
    V main;
    V video;
    V program;
    V voice;
    V files;
};

// Rows must follow the numeric order of the kinds, as the lookup indexes by value. Kinds refused
// on every lane have no place here after approval: hello and accepted belong to the handshake,
// goodbye on the control lane is handled in receive() before this table is asked, and raw
// programme and voice audio must arrive Opus-coded. Coded voice is admitted on two lanes because
// it shares the programme lane until its own opens. File packets have a verdict of their own,
// since they go to onFilePacket and not onPacket.
constexpr std::array<Row, packetKindCount> rows = {{
    // kind                main     video    program             voice               files
    {K::hello,             no,      no,      no,                 no,                 no},
    {K::accepted,          no,      no,      no,                 no,                 no},
    {K::video,             no,      yes,     no,                 no,                 no},
    {K::program,           no,      no,      no,                 no,                 no},
    {K::voice,             no,      no,      no,                 no,                 no},
    {K::controlRequest,    yes,     no,      no,                 no,                 no},
    {K::controlGranted,    yes,     no,      no,                 no,                 no},
    {K::controlRevoked,    yes,     no,      no,                 no,                 no},
    {K::input,             yes,     no,      no,                 no,                 no},
    {K::goodbye,           no,      no,      no,                 no,                 no},
    {K::heartbeat,         V::drop, no,      no,                 no,                 no},
    {K::pairing,           yes,     no,      no,                 no,                 no},
    {K::screenOffer,       yes,     no,      no,                 no,                 no},
    {K::screenAccept,      yes,     no,      no,                 no,                 no},
    {K::screenDecline,     yes,     no,      no,                 no,                 no},
    {K::screenRequest,     yes,     no,      no,                 no,                 no},
    {K::voiceOffer,        no,      no,      no,                 no,                 no},
    {K::qualityRequest,    yes,     no,      no,                 no,                 no},
    {K::qualityState,      yes,     no,      no,                 no,                 no},
    {K::fileChannelOffer,  no,      no,      no,                 no,                 no},
    {K::fileOffer,         no,      no,      no,                 no,                 V::deliverFile},
    {K::fileAccept,        no,      no,      no,                 no,                 V::deliverFile},
    {K::fileReject,        no,      no,      no,                 no,                 V::deliverFile},
    {K::fileChunk,         no,      no,      no,                 no,                 V::deliverFile},
    {K::fileAck,           no,      no,      no,                 no,                 V::deliverFile},
    {K::fileComplete,      no,      no,      no,                 no,                 V::deliverFile},
    {K::fileDone,          no,      no,      no,                 no,                 V::deliverFile},
    {K::fileCancel,        no,      no,      no,                 no,                 V::deliverFile},
    {K::fileRequest,       no,      no,      no,                 no,                 V::deliverFile},
    {K::fileClipboard,     no,      no,      no,                 no,                 V::deliverFile},
    {K::filePull,          no,      no,      no,                 no,                 V::deliverFile},
    {K::cursorState,       yes,     no,      no,                 no,                 no},
    {K::opusProgram,       no,      no,      V::decodeProgram,   no,                 no},
    {K::opusVoice,         no,      no,      V::decodeVoice,     V::decodeVoice,     no},
    {K::recordingRequest,  yes,     no,      no,                 no,                 no},
    {K::recordingAccept,   yes,     no,      no,                 no,                 no},
    {K::recordingDecline,  yes,     no,      no,                 no,                 no},
    {K::recordingStop,     yes,     no,      no,                 no,                 no},
    {K::recordClockProbe,  yes,     no,      no,                 no,                 no},
    {K::recordClockReply,  yes,     no,      no,                 no,                 no},
}};
// Without this check, a kind added without its row would leave a zero-filled entry at the end of
// the array, and the compiler would accept it.
static_assert(hasOneRowPerKind(rows), "every packet kind needs its row in the internet receive rules");

}  // namespace

InternetReceiveRules::Verdict InternetReceiveRules::afterApproval(RTCLane lane, PacketKind kind) {
    // Kind values start at 1 and the array at 0, so value 3 reads rows[2], the video row. The kind
    // must be a declared one: a value of 0 would wrap around to a huge index.
    const Row& row = rows[rawValue(kind) - 1u];
    // For example, opusVoice gives decodeVoice on the programme and voice lanes, but refuse on
    // main, which ends the session. There is no default case, so compilers that warn about
    // unhandled enumerators can point here when a lane is added.
    switch (lane) {
        case RTCLane::main: return row.main;
        case RTCLane::video: return row.video;
        case RTCLane::program: return row.program;
        case RTCLane::voice: return row.voice;
        case RTCLane::files: return row.files;
    }
    // Reached only by a lane value outside the enumerators above; refusing keeps an unknown lane
    // from delivering anything.
    return Verdict::refuse;
}

}  // namespace tessam
