#pragma once

#include <charconv>
#include <cstddef>
#include <string_view>

// Pieces of description text that several readers check the same way.
namespace tessam::rtc::sdp {

// A whole decimal number that fits the type.
template <typename Number>
bool readNumber(std::string_view text, Number& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// One word: 1 to `limit` printable characters without spaces.
inline bool isToken(std::string_view text, std::size_t limit) {
    if (text.empty() || text.size() > limit) return false;
    for (char c : text) {
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

}  // namespace tessam::rtc::sdp
