#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "base/bytes.h"

namespace tessam::rtc {

// Joins the pieces in which SCTP hands over a message until its end of
// record. A message longer than the limit is dropped whole, never cut; the
// deprecated partial PPIDs (52, 54) prefix the next complete message of the
// stream.
class MessageAssembler {
public:
    struct Message {
        std::uint16_t stream = 0;
        std::uint32_t ppid = 0;
        Bytes bytes;
    };

    static constexpr std::uint32_t ppidStringPartial = 52;
    static constexpr std::uint32_t ppidBinaryPartial = 54;

    explicit MessageAssembler(std::size_t limit) : limit_(limit) {}

    std::optional<Message> push(std::uint16_t stream, std::uint32_t ppid, ByteView piece, bool endOfRecord);
    // The peer abandoned the message under way on this stream.
    void abort(std::uint16_t stream);
    void clear() { partial_.clear(); }

private:
    struct Partial {
        Bytes bytes;
        bool oversized = false;
    };

    std::size_t limit_;
    std::map<std::uint16_t, Partial> partial_;
    // The size of each stream's last message in several pieces: the next one
    // is likely alike, and room for it at once spares copies as it grows.
    std::map<std::uint16_t, std::size_t> lastJoined_;
};

}  // namespace tessam::rtc
