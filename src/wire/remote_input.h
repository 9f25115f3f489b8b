#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tessam {

// The body of an `input` packet: one mouse or keyboard action of the guest,
// tagged with the control epoch the host granted.
struct RemoteInput {
    enum class Action { move, down, up, scroll, keyDown, keyUp, flags, releaseAll };

    static constexpr std::size_t maximumEpochLength = 40;  // grapheme clusters
    static constexpr double maximumDelta = 100;
    static constexpr std::uint16_t maximumCode = 127;

    std::string epoch;
    Action action = Action::move;
    double x = 0;  // 0 = left edge, 1 = right edge
    double y = 0;  // 0 = top edge, 1 = bottom edge
    std::uint16_t code = 0;  // mouse button for down/up, virtual key code for key actions
    std::uint64_t flags = 0;  // modifier flag bits
    double delta = 0;  // wheel movement for scroll

    // x and y finite within 0…1, delta finite with |delta| ≤ 100, code ≤ 127
    // and an epoch of at most 40 characters. `action` and `flags` are not tested.
    bool isValid() const;

    // The compact JSON body; none when a number is not finite (JSON has no
    // text for it).
    std::optional<Bytes> encoded() const;
    // None for anything but one JSON object holding every key with its JSON
    // type: integers for `code` (0…65535) and `flags` (exact 64-bit), one of
    // the eight action names. Unknown keys are ignored.
    static std::optional<RemoteInput> decode(ByteView payload);

    friend bool operator==(const RemoteInput&, const RemoteInput&) = default;
};

std::string_view rawValue(RemoteInput::Action action);
// Exact, case-sensitive names only.
std::optional<RemoteInput::Action> remoteInputActionFromRaw(std::string_view raw);

}  // namespace tessam
