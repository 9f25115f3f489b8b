#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tessam {

// UTF-8 helpers that count what a person sees: grapheme clusters, not bytes or
// code points.
class Text {
public:
    static bool isValidUtf8(ByteView bytes);
    static bool isValidUtf8(std::string_view text) { return isValidUtf8(asBytes(text)); }

    // For valid UTF-8 only.
    static std::size_t graphemeCount(std::string_view text);
    static std::string prefixGraphemes(std::string_view text, std::size_t count);

    // Removes every scalar of the control (Cc) and format (Cf) classes, which
    // also takes out bidirectional overrides. Invalid UTF-8 becomes U+FFFD.
    static std::string withoutControlCharacters(std::string_view text);

    static bool isAsciiDigits(std::string_view text, std::size_t length);
};

}  // namespace tessam
