#pragma once

#include <optional>
#include <vector>

#include "base/bytes.h"
#include "transfer/transfer_file.h"

namespace tessam {

// The files copied on one computer and offered to the other for pulling; an
// empty list withdraws the offer.
struct ClipboardFiles {
    static constexpr std::size_t maximumFiles = 100;

    std::vector<TransferFile> files;

    // At most 100 valid entries with distinct ids.
    bool isValid() const;

    // {"files":[…]} with names as raw UTF-8, so 100 names of 200 bytes stay
    // within the packet limit.
    Bytes encoded() const;
    // None unless the payload is one JSON object whose `files` is an array of
    // TransferFile objects. Validity is checked apart.
    static std::optional<ClipboardFiles> decode(ByteView payload);

    friend bool operator==(const ClipboardFiles&, const ClipboardFiles&) = default;
};

}  // namespace tessam
