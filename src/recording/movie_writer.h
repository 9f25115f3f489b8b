#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/video_frame.h"

namespace tessam {

// Writes the screen of a recording as a QuickTime movie: H.264 High from
// libx264 at a fixed frame rate, no B-frames, parameter sets in the file's
// header (avcC). Each picture is letterboxed into the movie's size on black.
// Conversion, encoding and muxing run on a thread of the writer's own behind
// a queue of a few pictures, so the caller only waits when the encoder falls
// behind, and never longer than `slotWait`. Lives on the recorder's queue;
// `finish` calls back on the writer's thread.
class MovieWriter {
public:
    struct Options {
        int fps = 25;
        int bitRate = 4'000'000;
        int keyframeInterval = 50;
        double slotWait = 2.0;
        // Runs on the writer's thread before each picture is encoded; tests
        // hold the encoder here.
        std::function<void()> beforeEncode;
    };

    // Creates the file and opens the encoder; throws std::runtime_error.
    MovieWriter(const std::string& path, int width, int height, Options options);
    MovieWriter(const std::string& path, int width, int height) : MovieWriter(path, width, height, Options{}) {}
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // The next frame shows `image`. Throws std::runtime_error when no room
    // came free within `slotWait` or the encoder or the file failed.
    void append(const VideoFrame& image);
    // Ends the movie after the frames appended; `done(completed)` runs on the
    // writer's thread once the file is closed. Once only.
    void finish(std::function<void(bool)> done);

    int width() const { return width_; }
    int height() const { return height_; }
    std::int64_t frames() const { return appended_; }

private:
    struct Output;
    struct Geometry {
        int sourceWidth = 0, sourceHeight = 0;
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Geometry&) const = default;
    };

    void run();
    bool encode(const VideoFrame& image);
    bool convert(const VideoFrame& image);
    bool drain(bool flushing);
    Geometry fit(int sourceWidth, int sourceHeight) const;

    const int width_;
    const int height_;
    const Options options_;
    std::unique_ptr<Output> output_;
    std::int64_t appended_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<VideoFrame> pending_;
    bool finishing_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::function<void(bool)> done_;
    std::thread worker_;
};

}  // namespace tessam
