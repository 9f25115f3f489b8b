/*
 * Tells H.264 payloads from JPEG ones and checks each by its own rules, throwing on a refusal. The
 * JPEG decompressor is created at first need, kept for later calls and destroyed with the object.
 */
#include "media/video_payload_check.h"

#include <turbojpeg.h>

#include "media/h264_video_packet.h"

namespace tessam {

VideoPayloadCheck::VideoPayloadCheck() = default;

VideoPayloadCheck::~VideoPayloadCheck() {
    if (jpeg_) tjDestroy(jpeg_);
}

void VideoPayloadCheck::validate(ByteView payload) {
    const WireError invalid(WireError::invalidPacket);
    if (H264VideoPacket::isH264(payload)) {
        // Called for its exception alone; the parsed result is not used.
        H264VideoPacket::parse(payload);
        return;
    }
    // The same gate as the decoder's: JPEG only, and no larger than it takes.
    if (payload.size() < 3 || payload[0] != 0xFF || payload[1] != 0xD8 || payload[2] != 0xFF) throw invalid;
    // Comes before the header is read, so TurboJPEG is handed only a limited size.
    if (payload.size() > H264VideoPacket::maximumSize) throw invalid;
    if (!jpeg_) jpeg_ = tjInitDecompress();
    if (!jpeg_) throw invalid;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(jpeg_, payload.data(), static_cast<unsigned long>(payload.size()), &width, &height,
                            &subsampling, &colorspace) != 0)
        throw invalid;
    if (width < 1 || width > H264VideoPacket::maximumWidth || height < 1 || height > H264VideoPacket::maximumHeight)
        throw invalid;
}

}  // namespace tessam
