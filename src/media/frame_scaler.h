#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/split_worker.h"
#include "media/video_frame.h"

namespace tessam {

// Shrinks captured pictures to the size a preset sends, and received ones to
// the size they are shown: bilinear, on two cores when asked and there are
// two. Keeps one output picture and reuses it, so what it returns is valid
// until the next call. One thread at a time.
class FrameScaler {
public:
    // Two threads finish sooner; one costs less CPU in all, without the hand-off.
    enum class Threads { one, two };

    explicit FrameScaler(Threads threads = Threads::two);
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    // `source` itself when it already has that size; otherwise the scaled
    // picture, or an empty frame when a size is not positive.
    VideoFrame scale(const VideoFrame& source, int width, int height);

private:
    // Where output column or row i reads: the first of two source samples
    // and the second one's weight out of 256.
    struct Tap {
        int first = 0;
        std::uint32_t weight = 0;
    };
    // A column's two weights, each repeated for the four channels of its tap.
    struct alignas(16) ColumnWeights {
        std::uint16_t lanes[8];
    };
    static std::vector<Tap> taps(int from, int to);
    void scaleRows(const VideoFrame& source, int firstRow, int endRow) const;

    VideoFrame output_;
    std::vector<Tap> columns_;
    std::vector<ColumnWeights> columnWeights_;
    std::vector<Tap> rows_;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    std::optional<SplitWorker> worker_;
};

}  // namespace tessam
