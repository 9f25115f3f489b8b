/*
 * Packs a chunk as id, offset and data, and unpacks it again; encode() copies the data, while
 * decode() returns a view into the payload.
 */
#include "transfer/file_chunk.h"

#include <algorithm>

#include "base/byte_order.h"

namespace tessam {

Bytes FileChunk::encode(const Uuid& id, std::uint64_t offset, ByteView data) {
    Bytes out(headerBytes + data.size());
    std::copy(id.bytes().begin(), id.bytes().end(), out.begin());
    be::putU64(out.data() + 16, offset);
    std::copy(data.begin(), data.end(), out.begin() + headerBytes);
    return out;
}

std::optional<FileChunk::Part> FileChunk::decode(ByteView payload, const Uuid& id) {
    // Must come first: the id and offset reads below rely on the 24 header bytes being there.
    if (payload.size() <= headerBytes || payload.size() > headerBytes + maximumBytes) return std::nullopt;
    if (!std::equal(id.bytes().begin(), id.bytes().end(), payload.begin())) return std::nullopt;
    return Part{be::readU64(payload.data() + 16), payload.subspan(headerBytes)};
}

}  // namespace tessam
