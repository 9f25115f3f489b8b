#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "media/capture_quality.h"
#include "media/video_frame.h"

namespace tessam {

// Turns captured frames into H.264 video payloads with libx264, set up for
// live streaming: no frame reordering, output for every frame at once, a
// keyframe at least once a second and the bit rate capped over any second.
// Used on the capture queue only.
class H264LiveEncoder {
public:
    H264LiveEncoder();
    ~H264LiveEncoder();
    H264LiveEncoder(const H264LiveEncoder&) = delete;
    H264LiveEncoder& operator=(const H264LiveEncoder&) = delete;

    void requestKeyframe() { forceNextKeyframe_ = true; }

    // The preset's bit rate at 25 frames a second; turbo encodes a grey
    // picture with the contrast made safe (non-finite → 1.0, else 0.8…1.5).
    std::optional<Bytes> encode(const VideoFrame& frame, double pts, CaptureQuality quality, double contrast);

    // One payload for one frame, or none; every lost frame makes the next one
    // a keyframe. The stream is coded at the frame's size rounded down to even
    // numbers (4:2:0 has no odd sizes), and the payload states that size.
    // Frames wider than 1,920 or higher than 4,096 pixels give none: no
    // receiver would accept them.
    std::optional<Bytes> encode(const VideoFrame& frame, double pts, int bitrate, std::int32_t fps);

    // Opens now the session that frames of `width` × `height` at `quality`
    // will be coded in, and warms it up, so that the first of them does not
    // wait for either. False when frames of that size give no payload.
    bool prepare(int width, int height, CaptureQuality quality);

    // Software encoding: always false with x264.
    bool hardware() const { return false; }
    bool forceNextKeyframe() const { return forceNextKeyframe_; }
    // "WxH:bitrate" of the current session.
    const std::optional<std::string>& configuration() const { return configuration_; }

private:
    struct Session;
    enum class Fill { colour, grey };

    std::optional<Bytes> encodePicture(const VideoFrame& frame, int bitrate, std::int32_t fps, Fill fill,
                                       double contrast);
    // The session for frames of that size and rate, opened (and warmed up
    // with `warm` unsent frames) when it is not the current one.
    bool sessionFor(int frameWidth, int frameHeight, int bitrate, std::int32_t fps, int warm = 0);
    bool openSession(int width, int height, int bitrate, std::int32_t fps, int warm);

    std::unique_ptr<Session> session_;
    std::optional<std::string> configuration_;
    bool forceNextKeyframe_ = true;
};

}  // namespace tessam
