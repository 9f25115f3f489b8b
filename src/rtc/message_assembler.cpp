/*
 * Builds messages by appending each piece to its stream's buffer until a record ends with a PPID
 * that completes it, then hands the buffer over and forgets it.
 */
#include "rtc/message_assembler.h"

#include <algorithm>

namespace tessam::rtc {

std::optional<MessageAssembler::Message> MessageAssembler::push(std::uint16_t stream, std::uint32_t ppid,
                                                                ByteView piece, bool endOfRecord) {
    auto& partial = partial_[stream];
    if (!partial.oversized) {
        // Checked before appending, so the buffer never exceeds the limit: at 100, pieces of 60
        // and 50 are both discarded, with the rest up to the completing record.
        if (partial.bytes.size() + piece.size() > limit_) {
            partial.oversized = true;
            partial.bytes = Bytes();
        } else {
            if (partial.bytes.empty() && !endOfRecord) {
                partial.bytes.reserve(std::max(piece.size(), std::min(lastJoined_[stream], limit_)));
            }
            partial.bytes.insert(partial.bytes.end(), piece.begin(), piece.end());
        }
    }
    if (!endOfRecord) return std::nullopt;

    // A record of a partial PPID waits for the record that completes it.
    if (ppid == ppidStringPartial || ppid == ppidBinaryPartial) return std::nullopt;
    auto done = std::move(partial);
    partial_.erase(stream);
    if (done.oversized) return std::nullopt;
    // True only when earlier pieces were joined, so single-piece messages leave the size hint
    // alone.
    if (done.bytes.size() > piece.size()) lastJoined_[stream] = done.bytes.size();
    return Message{stream, ppid, std::move(done.bytes)};
}

void MessageAssembler::abort(std::uint16_t stream) { partial_.erase(stream); }

}  // namespace tessam::rtc
