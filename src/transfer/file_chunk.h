#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/uuid.h"

namespace tessam {

// The binary body of `fileChunk`: the transfer's 16 id bytes, the file offset
// of the first data byte (8 bytes, big-endian), then 1 to 262,144 data bytes.
class FileChunk {
public:
    static constexpr std::size_t maximumBytes = 262'144;
    static constexpr std::size_t headerBytes = 24;

    struct Part {
        std::uint64_t offset;
        ByteView data;  // inside the decoded payload, which must outlive it
    };

    // Checks nothing; callers pass 1 to 262,144 data bytes.
    static Bytes encode(const Uuid& id, std::uint64_t offset, ByteView data);
    // None for a payload of fewer than 25 or more than 262,168 bytes, or one
    // that belongs to another transfer.
    static std::optional<Part> decode(ByteView payload, const Uuid& id);
};

}  // namespace tessam
