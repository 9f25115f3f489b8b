#pragma once

#include "base/bytes.h"
#include "wire/wire_error.h"

namespace tessam {

// Checks a received video payload without decoding it: an H.264 payload must
// be well formed, anything else must be a JPEG whose header gives a picture
// of 1 to 1,920 × 1 to 4,096 pixels. One thread at a time.
class VideoPayloadCheck {
public:
    VideoPayloadCheck();
    ~VideoPayloadCheck();
    VideoPayloadCheck(const VideoPayloadCheck&) = delete;
    VideoPayloadCheck& operator=(const VideoPayloadCheck&) = delete;

    // Throws WireError::invalidPacket.
    void validate(ByteView payload);

private:
    void* jpeg_ = nullptr;
};

}  // namespace tessam
