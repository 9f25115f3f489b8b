#pragma once

#include <optional>

#include "base/bytes.h"

namespace tessam {

// The picture size a sequence parameter set describes, read with the syntax
// of every profile (chroma format, scaling lists, picture order types, field
// coding and cropping). Received parameter sets are checked against the size
// in the payload header before a decoder is built from them.
struct H264SequenceParameterSet {
    int profile = 0;
    int chromaFormat = 1;
    int width = 0;
    int height = 0;

    // One NAL unit without start code or length prefix; none when it is not a
    // sequence parameter set or does not hold together.
    static std::optional<H264SequenceParameterSet> read(ByteView nal);
};

}  // namespace tessam
