#pragma once

#include <array>
#include <cstddef>

#include "wire/packet_kind.h"

namespace tessam {

// True when `rows` holds exactly one row per kind, in wire order, so that a
// table looked up by `rawValue(kind) - 1` answers for every kind. A kind added
// without its row leaves a zeroed row behind and fails this.
template <typename Row, std::size_t N>
constexpr bool hasOneRowPerKind(const std::array<Row, N>& rows) {
    if (N != packetKindCount) return false;
    for (std::size_t index = 0; index < N; ++index) {
        if (rawValue(rows[index].kind) != index + 1) return false;
    }
    return true;
}

}  // namespace tessam
