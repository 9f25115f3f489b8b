#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "remote/key_table.h"
#include "remote/modifier_flags.h"

namespace tessam::test {

// One key a guest presses and lets go of to type a character.
struct TypedKey {
    std::uint16_t code;
    std::uint64_t flags;
};

// The keys that type `text` on a US keyboard, the way a guest without a
// `flags` message for shift sends them: shift travels only in each key's
// own flags.
inline std::vector<TypedKey> typedKeys(const std::string& text) {
    static const std::map<char, char> shifted = {{'!', '1'}, {'?', '/'}, {':', ';'}, {'"', '\''},
                                                 {'(', '9'}, {')', '0'}, {'_', '-'}, {'@', '2'}};
    std::vector<TypedKey> keys;
    for (char ch : text) {
        const bool upper = std::isupper(static_cast<unsigned char>(ch)) != 0;
        const auto punctuation = shifted.find(ch);
        const char base = upper ? char(std::tolower(static_cast<unsigned char>(ch)))
                                : punctuation != shifted.end() ? punctuation->second : ch;
        const KeyRow* row = KeyTable::byKeysym(std::uint8_t(base));
        if (!row) throw std::invalid_argument(std::string("no key types ") + ch);
        keys.push_back({row->code, upper || punctuation != shifted.end() ? ModifierFlags::shift : 0});
    }
    return keys;
}

}  // namespace tessam::test
