#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "media/video_frame.h"
#include "wire/wire_error.h"

struct AVFrame;

namespace tessam {

class JpegStrips;

// Turns one received video payload into a picture: H.264 payloads (by their
// magic) through libavcodec, anything else as a JPEG through libjpeg-turbo
// (in two parts at once when restart markers allow it).
// After a change of parameter sets or a lost frame it shows nothing until a
// keyframe arrives. An H.264 stream that reorders frames (B-frames) gives its
// pictures in display order, each a few payloads late. One thread at a time.
class LiveVideoDecoder {
public:
    LiveVideoDecoder();
    ~LiveVideoDecoder();
    LiveVideoDecoder(const LiveVideoDecoder&) = delete;
    LiveVideoDecoder& operator=(const LiveVideoDecoder&) = delete;

    // The newest picture the payload completes, in the layout of VideoFrame
    // (B, G, R, 0xFF), or none while waiting for a keyframe, after a lost
    // frame, or while a reordering stream holds its pictures back. Throws
    // WireError::invalidPacket for a payload that is not a JPEG or H.264 video
    // payload, a picture beyond 1,920 × 4,096, parameter sets that do not
    // describe the header's size, or a codec that cannot be set up.
    std::optional<VideoFrame> decode(ByteView payload);

    // Every picture the payload completes, in display order: usually one,
    // none while a reordering stream fills its delay, and the old stream's
    // held pictures too when new parameter sets replace it. Throws as decode().
    std::vector<VideoFrame> decodeAll(ByteView payload);

    // Ends the H.264 stream: the pictures it still holds back, in display
    // order. The next picture needs a keyframe.
    std::vector<VideoFrame> drain();

    // Drops the codec and waits for a keyframe again; JPEG starts afresh too.
    void reset();

    bool needsKeyframe() const { return needsKeyframe_; }

private:
    struct Codec;
    struct Jpeg;

    std::optional<VideoFrame> decodeJpeg(ByteView payload);
    [[noreturn]] void refuseJpeg();
    // Both parts of a file cut at its restart markers, at the same time.
    bool decodeStrips(const JpegStrips& strips, VideoFrame& image);
    void decodeH264(ByteView payload, std::vector<VideoFrame>& pictures);
    // Takes every picture the codec has ready; false when one is damaged or
    // cannot be converted.
    bool receive(std::vector<VideoFrame>& pictures);
    std::optional<VideoFrame> convert(const AVFrame& picture);
    // The pictures the codec holds back, then a clean codec that waits for a keyframe.
    void drainInto(std::vector<VideoFrame>& pictures);
    // A damaged or lost frame: what the codec holds is dropped until a keyframe.
    void lose();
    void dropCodec();
    void rebuild(ByteView sps, ByteView pps, int width, int height);
    // A picture to write into: a pooled one nobody holds any more, or a new one.
    VideoFrame outputFrame(int width, int height);

    std::unique_ptr<Codec> codec_;
    std::unique_ptr<Jpeg> jpeg_;
    Bytes signature_;
    bool needsKeyframe_ = true;
    std::vector<VideoFrame> pool_;
};

}  // namespace tessam
