#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/uuid.h"

namespace tessam {

// The small control body of most file kinds: which transfer, a byte count
// whose meaning depends on the kind, and, in `fileComplete` only, the
// SHA-256 of the whole file as 64 lower-case hexadecimal characters.
struct TransferMark {
    static constexpr std::size_t digestLength = 64;

    Uuid id;
    std::uint64_t offset = 0;
    std::optional<std::string> digest;

    // {"id":…,"offset":…} with "digest" only when there is one.
    Bytes encoded() const;
    // None unless the payload is one JSON object with a UUID text `id` and an
    // unsigned 64-bit integer `offset`; `digest` reads as none when missing
    // or null and must otherwise be a string.
    static std::optional<TransferMark> decode(ByteView payload);

    friend bool operator==(const TransferMark&, const TransferMark&) = default;
};

}  // namespace tessam
