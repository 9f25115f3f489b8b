#pragma once

#include <string_view>

#include <QString>

namespace tessam {

// UTF-8 text of the portable layers as a QString, without a terminating zero.
inline QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace tessam
