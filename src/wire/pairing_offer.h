#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace tessam {

// The body of a `pairing` packet: the sender's device ID, its pairing key and
// the capabilities it supports.
struct PairingOffer {
    static constexpr std::size_t idLength = 12;
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t maximumFeatures = 8;
    static constexpr std::size_t maximumFeatureLength = 40;  // grapheme clusters

    std::string id;
    Bytes key;
    std::optional<std::vector<std::string>> features;

    // Twelve ASCII digits, a 32-byte key, and no features or at most eight of
    // at most 40 characters each (an empty list is fine).
    bool isValid() const;

    // The compact JSON body; absent features leave no `features` key at all.
    Bytes encoded() const;
    // None for anything but one JSON object with a string `id`, a base64
    // `key` and, when present and not null, an array of strings `features`.
    static std::optional<PairingOffer> decode(ByteView payload);

    friend bool operator==(const PairingOffer&, const PairingOffer&) = default;
};

}  // namespace tessam
