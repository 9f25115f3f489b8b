/*
 * Decides what happens to each packet that arrives on an approved LAN link. A constant table holds
 * one row per packet kind and one column per sort of link. afterApproval finds the row by the
 * kind's number, picks the column from the link's state and turns the rule there into a verdict.
 * Nothing is remembered between calls, so the caller must pass the current role, switching and
 * capability flags each time.
 */
#include "lan/lan_receive_rules.h"

#include <array>
#include <cstdint>

#include "wire/packet_kind_table.h"

namespace tessam {
namespace {

// What a kind gets on one kind of link; the last two depend on what the peer
// announced.
enum class Rule : std::uint8_t {
    // As the first enumerator this has the value zero, so a cell left out of the table would
    // refuse rather than deliver.
    refuse,
    deliver,
    // Unlike refuse, this discards the packet without treating it as a violation.
    drop,
    readPairing,
    voiceOffer,
    fileChannelOffer,
    withQuality,  // deliver if the peer can negotiate quality
    withCursor,   // cursorState if the peer sends its cursor
};

// One kind's rules: on a guest and a host link (what each receives from the
// other), without and with screen switching, and on a file link.
struct Row {
    // Serves the compile-time check of the table; the lookup goes by position and never reads it.
    PacketKind kind;
    Rule guest;
    Rule guestSwitching;
    Rule host;
    Rule hostSwitching;
    Rule fileLink;
};

using K = PacketKind;
using R = Rule;
// Short names keep the columns narrow enough to compare by eye.
constexpr R no = R::refuse;
constexpr R yes = R::deliver;

// Rows must stand in the order of the kinds' raw values, starting at 1, because the lookup indexes
// by position. With screen switching the guest and host columns differ only for voiceOffer and
// fileChannelOffer, which a host still refuses. Without it, video flows to the guest, while input
// and control requests flow to the host.
constexpr std::array<Row, packetKindCount> rows = {{
    // kind                guest            guest switching  host             host switching   file link
    {K::hello,             no,              no,              no,              no,              no},
    {K::accepted,          no,              no,              no,              no,              no},
    {K::video,             yes,             yes,             no,              yes,             no},
    {K::program,           yes,             yes,             no,              yes,             no},
    {K::voice,             yes,             yes,             yes,             yes,             no},
    {K::controlRequest,    no,              yes,             yes,             yes,             no},
    {K::controlGranted,    yes,             yes,             no,              yes,             no},
    {K::controlRevoked,    yes,             yes,             no,              yes,             no},
    {K::input,             no,              yes,             yes,             yes,             no},
    {K::goodbye,           no,              no,              no,              no,              no},
    {K::heartbeat,         R::drop,         R::drop,         R::drop,         R::drop,         R::drop},
    {K::pairing,           R::readPairing,  R::readPairing,  R::readPairing,  R::readPairing,  no},
    {K::screenOffer,       no,              yes,             no,              yes,             no},
    {K::screenAccept,      no,              yes,             no,              yes,             no},
    {K::screenDecline,     no,              yes,             no,              yes,             no},
    {K::screenRequest,     no,              yes,             no,              yes,             no},
    {K::voiceOffer,        R::voiceOffer,   R::voiceOffer,   no,              no,              no},
    {K::qualityRequest,    R::withQuality,  R::withQuality,  R::withQuality,  R::withQuality,  no},
    {K::qualityState,      R::withQuality,  R::withQuality,  R::withQuality,  R::withQuality,  no},
    {K::fileChannelOffer,  R::fileChannelOffer, R::fileChannelOffer, no,      no,              no},
    {K::fileOffer,         no,              no,              no,              no,              yes},
    {K::fileAccept,        no,              no,              no,              no,              yes},
    {K::fileReject,        no,              no,              no,              no,              yes},
    {K::fileChunk,         no,              no,              no,              no,              yes},
    {K::fileAck,           no,              no,              no,              no,              yes},
    {K::fileComplete,      no,              no,              no,              no,              yes},
    {K::fileDone,          no,              no,              no,              no,              yes},
    {K::fileCancel,        no,              no,              no,              no,              yes},
    {K::fileRequest,       no,              no,              no,              no,              yes},
    {K::fileClipboard,     no,              no,              no,              no,              yes},
    {K::filePull,          no,              no,              no,              no,              yes},
    {K::cursorState,       R::withCursor,   R::withCursor,   R::withCursor,   R::withCursor,   no},
    {K::opusProgram,       no,              no,              no,              no,              no},
    {K::opusVoice,         no,              no,              no,              no,              no},
    {K::recordingRequest,  yes,             yes,             yes,             yes,             no},
    {K::recordingAccept,   yes,             yes,             yes,             yes,             no},
    {K::recordingDecline,  yes,             yes,             yes,             yes,             no},
    {K::recordingStop,     yes,             yes,             yes,             yes,             no},
    {K::recordClockProbe,  yes,             yes,             yes,             yes,             no},
    {K::recordClockReply,  yes,             yes,             yes,             yes,             no},
}};
// A new packet kind therefore has to be given its rules here before the program builds again.
static_assert(hasOneRowPerKind(rows), "every packet kind needs its row in the LAN receive rules");

}  // namespace

// For example, input on a guest link is refused without screen switching and delivered with it; on
// a file link it is refused whatever the other flags say.
LANReceiveRules::Verdict LANReceiveRules::afterApproval(PacketKind kind, const State& state) {
    // Raw values start at 1 and array positions at 0. The kind must be a known one, as the index
    // is not checked here.
    const Row& row = rows[rawValue(kind) - 1u];
    // A file link has a single column, so role and screen switching count only when fileChannel is
    // false.
    Rule rule = row.fileLink;
    if (!state.fileChannel) {
        if (state.role == LinkRole::guest) {
            rule = state.screenSwitching ? row.guestSwitching : row.guest;
        } else {
            rule = state.screenSwitching ? row.hostSwitching : row.host;
        }
    }
    switch (rule) {
        case Rule::refuse: return Verdict::refuse;
        case Rule::deliver: return Verdict::deliver;
        case Rule::drop: return Verdict::drop;
        case Rule::readPairing: return Verdict::readPairing;
        case Rule::voiceOffer: return Verdict::voiceOffer;
        case Rule::fileChannelOffer: return Verdict::fileChannelOffer;
        // The capability flags start out false, so quality packets are refused until the caller's
        // state says that the peer can negotiate quality.
        case Rule::withQuality: return state.qualityCapable ? Verdict::deliver : Verdict::refuse;
        // A capable peer gets a verdict of its own instead of deliver, since the body still has to
        // be checked and this function sees only the kind.
        case Rule::withCursor: return state.cursorCapable ? Verdict::cursorState : Verdict::refuse;
    }
    // Each enumerator returns above, so only a value outside the enumeration would get here, and
    // it is refused. Leaving out a default case lets the compiler warn when a new rule is not
    // handled.
    return Verdict::refuse;
}

}  // namespace tessam
