/*
 * Makes, reads and writes UUIDs held as 16 bytes in text order. Random ones come from SecureRandom
 * and throw when it fails, whereas unreadable text gives an empty optional.
 */
#include "base/uuid.h"

#include <stdexcept>

#include "base/secure_random.h"

namespace tessam {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
    Uuid id;
    if (!SecureRandom::fill(id.bytes_)) throw std::runtime_error("secure random generator unavailable");
    // The high half of byte 6 holds the version: 0xB7 becomes 0x47.
    id.bytes_[6] = std::uint8_t((id.bytes_[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 hold the variant, binary 10: 0xFF becomes 0xBF.
    id.bytes_[8] = std::uint8_t((id.bytes_[8] & 0x3F) | 0x80);
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The fixed length keeps the loop in bounds: 36 characters less 4 dashes are 32 digits,
    // exactly 16 bytes, and each group has an even length, so `i + 1` stays inside the text.
    if (text.size() != 36) return std::nullopt;
    Uuid id;
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0 || isDashPosition(i + 1)) return std::nullopt;
        id.bytes_[out++] = std::uint8_t(hi * 16 + lo);
        i += 2;
    }
    return id;
}

std::string Uuid::string() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Counted in bytes, these are the places isDashPosition() gives in characters: 4 bytes
        // make 8 digits, so the first dash is at 8.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes_[i] >> 4];
        out += digits[bytes_[i] & 15];
    }
    return out;
}

bool Uuid::isNil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

}  // namespace tessam
