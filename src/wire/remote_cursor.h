#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace tessam {

// The body of a `cursorState` packet: the host's pointer, for a guest that
// draws it itself.
struct RemoteCursor {
    double x = 0;  // 0…1 from the left edge of the shared display
    double y = 0;  // 0…1 from the top edge
    bool visible = false;  // the pointer is on the shared display
    std::uint64_t serial = 0;  // raised by one for every cursor message
    bool localOwner = false;  // the host's own user has priority over remote input

    // x and y finite within 0…1; the other fields are not tested.
    bool isValid() const;

    // The compact JSON body; none when x or y is not finite.
    std::optional<Bytes> encoded() const;
    // None for anything but one JSON object holding every key with its JSON
    // type (`serial` an exact 64-bit integer). Unknown keys are ignored.
    static std::optional<RemoteCursor> decode(ByteView payload);

    // All five fields equal, the doubles compared as numbers: readers skip repeats.
    friend bool operator==(const RemoteCursor&, const RemoteCursor&) = default;
};

}  // namespace tessam
