#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tessam {

// Strict codecs: no whitespace, no foreign characters, padding exactly as the
// alphabet demands. A text that breaks a rule decodes to nothing at all.
class Base64 {
public:
    // Standard alphabet, always padded to a multiple of four characters.
    static std::string encode(ByteView bytes);
    static std::optional<Bytes> decode(std::string_view text);

    // URL alphabet ('-' and '_'), never padded.
    static std::string encodeUrl(ByteView bytes);
    static std::optional<Bytes> decodeUrl(std::string_view text);
};

}  // namespace tessam
