/*
 * Converts bytes to and from Base64 text in two alphabets through one shared encoder and one
 * shared decoder. The public functions differ in the alphabet and in padding: the standard form
 * requires it and strips it before decoding, while the URL form treats '=' as a foreign character.
 * Decoding looks characters up in a reverse table built on first use, and a bad character or
 * length gives no result.
 */
#include "base/base64.h"

#include <array>

namespace tessam {
namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::array<std::int8_t, 256> reverse(std::string_view alphabet) {
    std::array<std::int8_t, 256> table{};
    // -1 marks characters outside the alphabet; valid entries run from 0 to 63. '=' is not in
    // either alphabet, so it stays -1.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = std::int8_t(i);
    return table;
}

std::string encodeWith(ByteView bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters. Unpadded text may use fewer.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte needs two characters, the second filled with zero bits: 77 gives 19 and 16, so
    // "TQ==".
    if (rest == 1) {
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Decodes a text of alphabet characters only (padding already removed).
std::optional<Bytes> decodeDigits(std::string_view digits, const std::array<std::int8_t, 256>& table) {
    // A lone last character carries 6 bits, too few for a byte.
    if (digits.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(digits.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : digits) {
        std::int8_t v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Old bits may shift out at the top; at most 12 low bits are still needed. In "TWFu", 19
        // and 22 make 1238, and 1238 >> 4 is 77, the first byte.
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

}  // namespace

std::string Base64::encode(ByteView bytes) { return encodeWith(bytes, standardAlphabet, true); }

std::string Base64::encodeUrl(ByteView bytes) { return encodeWith(bytes, urlAlphabet, false); }

std::optional<Bytes> Base64::decode(std::string_view text) {
    static const auto table = reverse(standardAlphabet);
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // At most two '=' are removed, so "A===" leaves "A=" and fails in the table. Empty text gives
    // empty bytes, not a failure.
    return decodeDigits(text.substr(0, text.size() - padding), table);
}

std::optional<Bytes> Base64::decodeUrl(std::string_view text) {
    static const auto table = reverse(urlAlphabet);
    return decodeDigits(text, table);
}

}  // namespace tessam
