/*
 * Feeds pictures through a bounded queue to one worker thread, which encodes them as H.264 and
 * muxes them into a movie. The constructor prepares muxer, encoder and file, then starts the
 * worker, which from then on does all the FFmpeg work. `append` and `finish` only change the queue
 * and the flags under one mutex and signal one condition variable. After `finish` the worker
 * empties the queue, flushes the encoder, writes the trailer and closes the file before it calls
 * back. An encoding failure sets a flag that surfaces in a later `append` or in the callback.
 */
#include "recording/movie_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "media/ffmpeg_api.h"
#include "recording/ffmpeg_muxer_api.h"

namespace tessam {
namespace {

// Pictures waiting for the encoder; beyond them the recorder waits.
constexpr std::size_t queueLength = 4;

// Used only on the caller's side, in the constructor and `append`; the worker's own steps report
// failure by returning false.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("movie: " + what); }

}  // namespace

struct MovieWriter::Output {
    std::shared_ptr<const FFmpegApi> av = FFmpegApi::load();
    std::shared_ptr<const FFmpegMuxerApi> mux = FFmpegMuxerApi::load();
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    std::int64_t pts = 0;
    VideoFrame last;
    Geometry geometry;
    bool headerWritten = false;

    // Also cleans up after a constructor that threw halfway, since pointers not reached yet are
    // still null. The file is closed separately because freeing the format context leaves `pb`
    // open; after a normal finish `avio_closep` has already nulled it.
    ~Output() {
        if (!av || !mux) return;
        av->sws_freeContext(scaler);
        av->av_packet_free(&packet);
        av->av_frame_free(&picture);
        av->avcodec_free_context(&codec);
        if (format) {
            if (format->pb) mux->avio_closep(&format->pb);
            mux->avformat_free_context(format);
        }
    }
};

MovieWriter::MovieWriter(const std::string& path, int width, int height, Options options)
    : width_(width), height_(height), options_(std::move(options)), output_(std::make_unique<Output>()) {
    // 4:2:0 has one chroma sample per 2x2 pixels, so both sides must be even.
    if (width < 2 || height < 2 || width % 2 || height % 2) fail("size");
    Output& out = *output_;
    if (!out.av || !out.mux) fail("FFmpeg");
    if (out.mux->avformat_alloc_output_context2(&out.format, nullptr, "mov", path.c_str()) < 0 || !out.format)
        fail("muxer");

    const AVCodec* x264 = out.av->avcodec_find_encoder_by_name("libx264");
    if (!x264) fail("no libx264");
    out.codec = out.av->avcodec_alloc_context3(x264);
    out.picture = out.av->av_frame_alloc();
    out.packet = out.av->av_packet_alloc();
    if (!out.codec || !out.picture || !out.packet) fail("memory");

    AVCodecContext& c = *out.codec;
    c.width = width;
    c.height = height;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.time_base = AVRational{1, options_.fps};
    c.framerate = AVRational{options_.fps, 1};
    c.bit_rate = options_.bitRate;
    c.gop_size = options_.keyframeInterval;
    c.max_b_frames = 0;
    c.profile = FF_PROFILE_H264_HIGH;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    c.colorspace = AVCOL_SPC_BT709;
    c.color_range = AVCOL_RANGE_MPEG;
    // `hardware_concurrency` may return 0 when the count is unknown: 0 becomes 1 thread, 2 stays
    // 2, 16 becomes 4.
    c.thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // QuickTime wants the parameter sets once, in the sample description.
    c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* settings = nullptr;
    out.av->av_dict_set(&settings, "preset", "veryfast", 0);
    // One picture in, one packet out: nothing is held back for look-ahead.
    out.av->av_dict_set(&settings, "tune", "zerolatency", 0);
    out.av->av_dict_set(&settings, "profile", "high", 0);
    const int opened = out.av->avcodec_open2(out.codec, x264, &settings);
    out.av->av_dict_free(&settings);
    if (opened < 0) fail("encoder");

    out.stream = out.mux->avformat_new_stream(out.format, nullptr);
    if (!out.stream) fail("stream");
    out.stream->time_base = c.time_base;
    out.stream->avg_frame_rate = c.framerate;
    if (out.av->avcodec_parameters_from_context(out.stream->codecpar, out.codec) < 0) fail("parameters");

    out.picture->format = c.pix_fmt;
    out.picture->width = width;
    out.picture->height = height;
    if (out.av->av_frame_get_buffer(out.picture, 0) < 0) fail("picture");

    // Made here first so that it is private to the user from the start.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("create " + path);
    ::close(fd);
    if (out.mux->avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) fail("create " + path);
    if (out.mux->avformat_write_header(out.format, nullptr) < 0) fail("header");
    out.headerWritten = true;

    // Started last: the worker finds everything set up, and no step above can throw while a thread
    // is running, which would end the process when `worker_` is destroyed unjoined.
    worker_ = std::thread([this] { run(); });
}

MovieWriter::~MovieWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Blocks while `queueLength` pictures are pending: with one in the encoder and four queued, the
// next call waits. The deadline is fixed once, so wake-ups that free no slot don't extend it. On a
// timeout the picture is not queued.
void MovieWriter::append(const VideoFrame& image) {
    std::unique_lock lock(mutex_);
    if (failed_ || finishing_) fail("writer failed");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.slotWait);
    if (!changed_.wait_until(lock, deadline, [&] { return failed_ || pending_.size() < queueLength; }))
        fail("encoder too slow");
    if (failed_) fail("writer failed");
    pending_.push_back(image);
    ++appended_;
    lock.unlock();
    changed_.notify_all();
}

// Returns at once. A second call is ignored and its callback dropped.
void MovieWriter::finish(std::function<void(bool)> done) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_) return;
        finishing_ = true;
        done_ = std::move(done);
    }
    changed_.notify_all();
}

void MovieWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || finishing_ || !pending_.empty(); });
        // Stopping comes before the queue: pictures still pending are dropped, with no trailer and
        // no callback. The owner must keep the writer until the callback for a complete movie.
        if (stopping_) return;
        if (!pending_.empty()) {
            VideoFrame image = std::move(pending_.front());
            pending_.pop_front();
            // After a failure the remaining pictures are still taken out, unencoded, so that the
            // queue empties and `finish` can complete.
            const bool skip = failed_;
            lock.unlock();
            changed_.notify_all();
            if (options_.beforeEncode) options_.beforeEncode();
            const bool ok = skip || encode(image);
            lock.lock();
            if (!ok) {
                failed_ = true;
                changed_.notify_all();
            }
            continue;
        }
        // Finishing, and every picture is in.
        const bool failedBefore = failed_;
        lock.unlock();
        Output& out = *output_;
        // A null frame puts the encoder into flushing. The trailer and the close below stand left
        // of `&& ok` so that they run even after an earlier failure.
        bool ok = !failedBefore && out.av->avcodec_send_frame(out.codec, nullptr) >= 0 && drain(true);
        ok = out.mux->av_write_trailer(out.format) >= 0 && ok;
        ok = out.mux->avio_closep(&out.format->pb) >= 0 && ok;
        // Taken out under the lock but called after it is released, so the callback may use the
        // writer's locking methods.
        auto done = [&] {
            std::lock_guard relock(mutex_);
            failed_ = failed_ || !ok;
            return std::move(done_);
        }();
        if (done) done(ok);
        return;
    }
}

// Scales by the tighter side and centres the result. A 1280x1024 source in a 1920x1080 movie
// scales by 1.0546875 to 1350x1080; the left margin of 285 is rounded down to 284, because offsets
// must be even to land on a whole chroma sample (142).
MovieWriter::Geometry MovieWriter::fit(int sourceWidth, int sourceHeight) const {
    const double scale = std::min(double(width_) / sourceWidth, double(height_) / sourceHeight);
    // Within a pixel or two of the movie's edge the picture fills it: no
    // hairline of black from rounding to even sizes.
    auto side = [](double exact, int limit) {
        if (limit - exact < 2) return limit;
        return std::max(2, int(exact) & ~1);
    };
    Geometry g;
    g.sourceWidth = sourceWidth;
    g.sourceHeight = sourceHeight;
    g.width = side(sourceWidth * scale, width_);
    g.height = side(sourceHeight * scale, height_);
    g.x = ((width_ - g.width) / 2) & ~1;
    g.y = ((height_ - g.height) / 2) & ~1;
    return g;
}

bool MovieWriter::convert(const VideoFrame& image) {
    Output& out = *output_;
    // The same picture again (a gap being filled): its pixels are still in the frame.
    if (image.pixels == out.last.pixels && image.width == out.last.width && image.height == out.last.height)
        return true;
    // The encoder may still hold a reference to the last buffer; making the frame writable then
    // copies it, borders included.
    if (!image.isValid() || out.av->av_frame_make_writable(out.picture) < 0) return false;
    AVFrame& p = *out.picture;
    const Geometry g = fit(image.width, image.height);
    // `fit` never gives a side below 2, so the first picture always differs from the zeroed
    // geometry and paints the whole frame. Later pictures of the same shape reuse the borders.
    if (!(g == out.geometry)) {
        // Black in limited range around a picture of another shape.
        for (int y = 0; y < height_; ++y) std::fill_n(p.data[0] + std::ptrdiff_t(y) * p.linesize[0], width_, 16);
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < height_ / 2; ++y)
                std::fill_n(p.data[plane] + std::ptrdiff_t(y) * p.linesize[plane], width_ / 2, 128);
    }
    SwsContext* scaler =
        out.av->sws_getCachedContext(out.scaler, image.width, image.height, AV_PIX_FMT_BGR0, g.width, g.height,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) {
        // `sws_getCachedContext` has already freed the old context, so keeping the pointer would
        // free it twice.
        out.scaler = nullptr;
        return false;
    }
    // A new context needs its colours set again: full-range BGR in, limited-range BT.709 out,
    // matching the encoder's tags. It can land at the old one's address, so the geometry is
    // compared as well as the pointer.
    if (scaler != out.scaler || !(g == out.geometry)) {
        out.av->sws_setColorspaceDetails(scaler, out.av->sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                         out.av->sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    }
    out.scaler = scaler;
    out.geometry = g;
    const std::uint8_t* source[4] = {image.pixels.get(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {int(image.stride), 0, 0, 0};
    std::uint8_t* target[4] = {p.data[0] + std::ptrdiff_t(g.y) * p.linesize[0] + g.x,
                               p.data[1] + std::ptrdiff_t(g.y / 2) * p.linesize[1] + g.x / 2,
                               p.data[2] + std::ptrdiff_t(g.y / 2) * p.linesize[2] + g.x / 2, nullptr};
    if (out.av->sws_scale(scaler, source, sourceStride, 0, image.height, target, p.linesize) != g.height) return false;
    // Remembered only after success, so a picture that failed to convert is not taken for a
    // repeat.
    out.last = image;
    return true;
}

bool MovieWriter::encode(const VideoFrame& image) {
    Output& out = *output_;
    if (!convert(image)) return false;
    // Counts in units of 1/fps, repeats included: at 25 fps, pts 50 is shown at 2 s.
    out.picture->pts = out.pts++;
    if (out.av->avcodec_send_frame(out.codec, out.picture) < 0) return false;
    return drain(false);
}

// Takes out packets until the encoder has no more. EAGAIN means it wants another picture, which is
// the normal end between frames but a failure while flushing, where only EOF counts as complete.
bool MovieWriter::drain(bool flushing) {
    Output& out = *output_;
    for (;;) {
        const int received = out.av->avcodec_receive_packet(out.codec, out.packet);
        if (received == AVERROR(EAGAIN)) return !flushing;
        if (received == AVERROR_EOF) return true;
        if (received < 0) return false;
        out.packet->stream_index = out.stream->index;
        if (out.packet->duration <= 0) out.packet->duration = 1;
        // Writing the header may have changed the stream's time base. If it is 1/12800 and the
        // codec's 1/25, frame 3 moves from pts 3 to 1536.
        out.av->av_packet_rescale_ts(out.packet, out.codec->time_base, out.stream->time_base);
        if (out.mux->av_interleaved_write_frame(out.format, out.packet) < 0) return false;
    }
}

}  // namespace tessam
