#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/uuid.h"

namespace tessam {

// One file as announced to the other computer: the body of `fileOffer` and an
// entry of a copied-files proposal.
struct TransferFile {
    static constexpr std::size_t maximumNameBytes = 200;
    static constexpr std::uint64_t maximumSize = 9'223'372'036'854'775'807ULL;  // the largest signed 64-bit value

    Uuid id;
    std::string name;  // a bare file name, never a path
    std::uint64_t size = 0;

    // A name that is safe to join to a folder: not empty, not "." or "..", at
    // most 200 bytes of valid UTF-8, without "/" or ":" and without control or
    // format characters. The size must fit a signed 64-bit file length.
    bool isValid() const;
    static bool isValidName(std::string_view name);

    // {"id":…,"name":…,"size":…}, the id in upper case.
    Bytes encoded() const;
    nlohmann::ordered_json json() const;
    // None unless the payload is one JSON object with a UUID text `id`, a
    // string `name` and an unsigned 64-bit integer `size`. Validity is checked
    // apart, with isValid().
    static std::optional<TransferFile> decode(ByteView payload);
    static std::optional<TransferFile> fromJson(const nlohmann::json& object);

    friend bool operator==(const TransferFile&, const TransferFile&) = default;
};

}  // namespace tessam
