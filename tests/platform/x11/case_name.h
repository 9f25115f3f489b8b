#pragma once

#include <cctype>
#include <string>

namespace tessam::test {

// A case description as a GoogleTest name: letters and digits, the rest '_'.
inline std::string caseName(std::string text) {
    for (auto& ch : text) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return text;
}

}  // namespace tessam::test
