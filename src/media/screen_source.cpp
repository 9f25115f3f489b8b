/*
 * Turns captured screen frames and system sound into packets for onPacket. Control calls hold
 * mutex_ and post their encoder changes to the capture queue, where a frame goes through
 * handleFrame() and encodeFrame() to deliver(). Sound takes its own queue through handleSound()
 * and sendSound(), and posts back to the capture queue for status lines. The encoding state needs
 * no lock because it is used on the capture queue alone once the source is built. Callbacks and
 * posted work hold the source weakly and do nothing once it is gone.
 */
#include "media/screen_source.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "media/audio_chunker.h"
#include "media/color_controls.h"
#include "media/devices/platform_error.h"
#include "media/frame_scaler.h"
#include "media/h264_live_encoder.h"
#include "media/live_video_encoder.h"
#include "media/pcm_normalizer.h"

namespace tessam {

namespace {

// In seconds; shared by the regular status line and the message about refused sound.
constexpr double statusInterval = 1.0;
// The pacing rule lets a frame through once 0.95 frame intervals have passed.
constexpr double pacingShare = 0.95;

const char* const unsupportedSoundText = "Formato de audio del sistema no compatible.";

// Serves both the start and later updates. The preset is no part of it, since scaling to the
// preset happens in encodeFrame(); the interval is 1 / 25 = 0.04 s.
ScreenCaptureSettings settingsFor(bool showsCursor) {
    ScreenCaptureSettings settings;
    settings.frameInterval = 1.0 / ScreenSource::framesPerSecond;
    settings.showsCursor = showsCursor;
    settings.excludesOwnWindows = true;
    return settings;
}

}  // namespace

// Everything the sound queue owns.
struct ScreenSource::SoundEncoding {
    PCMNormalizer program;
    AudioChunker chunker;
};

// Everything the capture queue owns.
struct ScreenSource::Encoding {
    H264LiveEncoder h264;
    LiveVideoEncoder jpeg;
    FrameScaler scaler;
    // Reused from one JPEG frame to the next and allocated again only when the picture size
    // changes.
    VideoFrame contrastFrame;
    std::optional<ColorControls> contrastCurve;

    bool useH264 = false;
    // The shared display's size once started, for the encoder's session.
    std::optional<Size> displaySize;
    double turboContrast = 1.0;
    std::string lastCodec = "JPEG";
    CaptureQuality encodingQuality = CaptureQuality::balanced;
    double videoFPS = framesPerSecond;

    // Counts each frame callback, also those that are not encoded, so the status line can tell
    // "nothing arrives" from "nothing usable arrives".
    std::uint64_t screenCallbacks = 0;
    std::uint64_t conversionFailures = 0;
    std::uint64_t oversizedFrames = 0;
    std::uint64_t capturedFrames = 0;
    std::uint64_t capturedBytes = 0;
    std::string screenStatus = "sin datos";
    // Minus infinity lets the first status line, the first frame and the first sound report pass
    // their interval checks whatever the clock reads.
    double lastCaptureStats = -std::numeric_limits<double>::infinity();
    double lastVideo = -std::numeric_limits<double>::infinity();
    double lastSoundReport = -std::numeric_limits<double>::infinity();

    // An unchanged picture is still sent when a keyframe was asked for, and
    // once after the screen settled.
    bool refreshPending = false;
    // Set when a complete frame is let through and cleared by a refresh, so a screen that stays
    // still gets one settled refresh and not one every second.
    bool changedSinceRefresh = false;
};

// With a preset width of 1280 and a 1366 × 768 display, the exact height is about 719.6; half of
// it, 359.8, is cut to 359 and doubled, which gives 1280 × 718.
ScreenSource::Size ScreenSource::captureSize(CaptureQuality quality, double displayWidth, double displayHeight) {
    // Written as a negated comparison so that NaN is refused too; the result is then 0 × 0.
    if (!(displayWidth > 0) || !(displayHeight > 0)) return {};
    const double width = std::min(double(captureWidth(quality)), std::floor(displayWidth));
    const double height = 2 * std::trunc(width * displayHeight / displayWidth * 0.5);
    // A very flat display can round down to height 0: 1000 × 1 gives 2 * trunc(0.5) = 0, which is
    // raised to 2.
    return {static_cast<int>(width), std::max(2, static_cast<int>(height))};
}

std::shared_ptr<ScreenSource> ScreenSource::create(std::shared_ptr<ScreenService> screens,
                                                   std::shared_ptr<AudioCapturer> systemSound,
                                                   std::shared_ptr<const Clock> clock) {
    // The constructor is private, so std::make_shared cannot be used. The object must be held by a
    // shared_ptr, or weak_from_this() would give callbacks an empty pointer.
    return std::shared_ptr<ScreenSource>(new ScreenSource(std::move(screens), std::move(systemSound), std::move(clock)));
}

ScreenSource::ScreenSource(std::shared_ptr<ScreenService> screens, std::shared_ptr<AudioCapturer> systemSound,
                           std::shared_ptr<const Clock> clock)
    : screens_(std::move(screens)),
      systemSound_(std::move(systemSound)),
      clock_(clock ? std::move(clock) : SystemClock::shared()),
      encoding_(std::make_unique<Encoding>()),
      soundEncoding_(std::make_unique<SoundEncoding>()) {}

ScreenSource::~ScreenSource() {
    try {
        // An exception leaving a destructor would end the program, so a failure to stop is
        // swallowed here.
        stop();
    } catch (...) {
    }
}

// May be called before start(): prepareH264() then returns without effect, and the task posted by
// start() calls it again once the display size is known.
void ScreenSource::setH264Enabled(bool enabled) {
    queue_.post([weak = weak_from_this(), enabled] {
        auto self = weak.lock();
        if (!self) return;
        self->encoding_->useH264 = enabled;
        self->encoding_->h264.requestKeyframe();
        self->encoding_->refreshPending = true;
        self->prepareH264();
    });
}

// The encoder's own request would wait for the next changed picture. refreshPending also lets the
// next unchanged frame through, provided a first picture has already been sent.
void ScreenSource::requestKeyframe() {
    queue_.post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->encoding_->h264.requestKeyframe();
        self->encoding_->refreshPending = true;
    });
}

void ScreenSource::setTurboContrast(double contrast) {
    // Limited before posting, so turboContrast holds only values that safeContrast() returned.
    const double safe = ColorControls::safeContrast(contrast);
    queue_.post([weak = weak_from_this(), safe] {
        auto self = weak.lock();
        if (!self) return;
        self->encoding_->turboContrast = safe;
        self->encoding_->h264.requestKeyframe();
        // Without this a still screen would go on showing the old contrast until its picture
        // changed.
        self->encoding_->refreshPending = true;
    });
}

void ScreenSource::start(const DisplayInfo& display, CaptureQuality quality, bool showsCursor) {
    // Held until the capture has connected or failed, so stop(), the updates and the getters wait
    // that long as well.
    std::lock_guard lock(mutex_);
    if (started_) throw PlatformError("La captura de pantalla ya se inició.");
    // Set before anything that can fail: after a failed start the source cannot be started again,
    // and a new one is needed.
    started_ = true;
    display_ = display;
    currentQuality_ = quality;
    cursorInVideo_ = showsCursor;
    std::weak_ptr<ScreenSource> weak = weak_from_this();
    // The encoder opens and warms up while the capture connects, ahead of the
    // first frame: the first picture of a share sets the receiver's clock, so
    // whatever it waits for here every later picture waits for too.
    queue_.post([weak, quality, size = Size{int(display.width), int(display.height)}] {
        if (auto self = weak.lock()) {
            self->encoding_->encodingQuality = quality;
            self->encoding_->videoFPS = framesPerSecond;
            self->encoding_->displaySize = size;
            self->prepareH264();
        }
    });

    auto capturer = screens_ ? screens_->makeCapturer() : nullptr;
    if (!capturer) throw PlatformError("No hay servicio de captura de pantalla.");
    auto onError = [weak](const std::string& text) {
        if (auto self = weak.lock()) self->handleError(text);
    };
    capturer->start(
        display.id, settingsFor(showsCursor), queue_,
        [weak](const ScreenFrame& frame) {
            if (auto self = weak.lock()) self->handleFrame(frame);
        },
        onError);
    if (systemSound_) {
        try {
            systemSound_->start(
                soundQueue_,
                [weak](const AudioBuffer& buffer) {
                    if (auto self = weak.lock()) self->handleSound(buffer);
                },
                onError);
        } catch (...) {
            // capturer_ is not set yet, so a later stop() would not find this capture. It has to
            // be ended here before the error goes on to the caller.
            capturer->stop();
            throw;
        }
    }
    // Set last, because a non-null capturer_ is what stop(), capturing() and the update calls take
    // as running.
    capturer_ = std::move(capturer);
}

void ScreenSource::applySettings(CaptureQuality quality) {
    // Comes first because it may throw: currentQuality_ and the encoder then keep their previous
    // preset.
    capturer_->update(settingsFor(cursorInVideo_));
    currentQuality_ = quality;
    queue_.post([weak = weak_from_this(), quality] {
        if (auto self = weak.lock()) {
            self->encoding_->encodingQuality = quality;
            self->encoding_->videoFPS = framesPerSecond;
            self->prepareH264();
        }
    });
}

void ScreenSource::updateQuality(CaptureQuality quality) {
    std::lock_guard lock(mutex_);
    if (!capturer_ || !display_) return;
    applySettings(quality);
}

void ScreenSource::updateCursorInVideo(bool shown) {
    std::lock_guard lock(mutex_);
    const bool previous = cursorInVideo_;
    // Set before applySettings(), which builds the capture settings from this field; the catch
    // below restores the old value if the capturer refuses.
    cursorInVideo_ = shown;
    if (!capturer_ || !display_) return;
    try {
        applySettings(currentQuality_);
    } catch (...) {
        cursorInVideo_ = previous;
        throw;
    }
}

void ScreenSource::stop() {
    std::lock_guard lock(mutex_);
    if (!capturer_) return;
    // Emptying capturer_ makes a second stop(), such as the destructor's, return at once.
    auto capturer = std::move(capturer_);
    capturer->stop();
    if (systemSound_) systemSound_->stop();
}

bool ScreenSource::capturing() const {
    std::lock_guard lock(mutex_);
    return capturer_ != nullptr;
}

CaptureQuality ScreenSource::currentQuality() const {
    std::lock_guard lock(mutex_);
    return currentQuality_;
}

bool ScreenSource::cursorInVideo() const {
    std::lock_guard lock(mutex_);
    return cursorInVideo_;
}

void ScreenSource::prepareH264() {
    Encoding& e = *encoding_;
    if (!e.useH264 || !e.displaySize) return;
    // The same calculation as in encodeFrame(), so the prepared size matches the pictures as long
    // as frames arrive in the display's size.
    const Size size = captureSize(e.encodingQuality, e.displaySize->width, e.displaySize->height);
    // On failure the first frame tries again, and goes as JPEG if it fails too.
    e.h264.prepare(size.width, size.height, e.encodingQuality);
}

void ScreenSource::handleFrame(const ScreenFrame& frame) {
    Encoding& e = *encoding_;
    ++e.screenCallbacks;
    // The time must be finite: plus infinity stored in lastVideo would make the pacing check drop
    // every later frame.
    if (frame.pixels && frame.width > 0 && frame.height > 0 && std::isfinite(frame.hostTime)) {
        e.screenStatus = std::to_string(static_cast<int>(frame.status));
        bool encode = frame.status == ScreenFrameStatus::complete;
        // Frames that are not complete serve only as refreshes, and only after a first picture has
        // been sent.
        if (!encode && e.capturedFrames > 0) {
            if (e.refreshPending) {
                encode = true;
            } else if (e.changedSinceRefresh && frame.hostTime - e.lastVideo >= settledRefresh) {
                // If the last change went out at 10.0 s, an unchanged frame at 10.9 s is passed
                // over and one at 11.0 s is sent as a keyframe. encodeFrame() then clears
                // changedSinceRefresh, which ends the refreshes until the next change.
                e.h264.requestKeyframe();
                encode = true;
            }
        }
        if (encode) encodeFrame(frame);
    }
    // Also reached for unusable frames, so the status line keeps coming when no picture can be
    // sent.
    reportStatus();
}

void ScreenSource::encodeFrame(const ScreenFrame& frame) {
    Encoding& e = *encoding_;
    const double pts = frame.hostTime;
    // The limit is 0.95 / 25 = 0.038 s: a frame 39 ms after the last one passes despite arriving
    // slightly early, one after 30 ms is dropped. Returning before the flags change keeps a
    // pending refresh for the next frame.
    if (pts - e.lastVideo < pacingShare / e.videoFPS) return;
    // Set before encoding, so a picture that fails to encode still uses up its turn in the pacing.
    e.lastVideo = pts;
    e.refreshPending = false;
    e.changedSinceRefresh = frame.status == ScreenFrameStatus::complete;

    // Nothing is copied here, so scaling and encoding must be finished before this callback
    // returns.
    const auto source = VideoFrame::borrow(frame.pixels, static_cast<int>(frame.width),
                                           static_cast<int>(frame.height), frame.stride);
    // Goes by the size of this frame, not by displaySize, so the picture keeps the proportions of
    // what arrived.
    const Size size = captureSize(e.encodingQuality, frame.width, frame.height);
    const VideoFrame picture = e.scaler.scale(source, size.width, size.height);
    if (!picture.isValid()) {
        ++e.conversionFailures;
        return;
    }

    std::optional<Bytes> payload;
    if (e.useH264) {
        // H.264 gets the unchanged picture and the contrast as an argument. An empty result sends
        // this one frame down the JPEG path below; the next frame tries H.264 again.
        payload = e.h264.encode(picture, pts, e.encodingQuality, e.turboContrast);
        if (payload) e.lastCodec = e.h264.hardware() ? "compresión por hardware" : "compresión de vídeo";
    }
    if (!payload) {
        // Copies of a VideoFrame share their pixels, and borrowed pixels must not be written, so
        // the contrast goes into a frame of its own.
        VideoFrame image = picture;
        if (e.encodingQuality == CaptureQuality::turbo) {
            if (!e.contrastCurve || e.contrastCurve->contrast() != e.turboContrast) e.contrastCurve.emplace(e.turboContrast);
            if (e.contrastFrame.width != picture.width || e.contrastFrame.height != picture.height) {
                e.contrastFrame = VideoFrame::allocate(picture.width, picture.height);
            }
            e.contrastCurve->applyContrast(picture, e.contrastFrame);
            image = e.contrastFrame;
        }
        payload = e.jpeg.encode(image, e.encodingQuality, clock_->uptime());
        e.lastCodec = "JPEG compatible";
        if (!payload) {
            // A skip without a stated reason is treated like one for bandwidth: the frame is left
            // out and no failure is counted.
            switch (e.jpeg.lastSkip().value_or(LiveVideoEncoder::SkipReason::bandwidth)) {
                case LiveVideoEncoder::SkipReason::conversion: ++e.conversionFailures; break;
                case LiveVideoEncoder::SkipReason::payloadTooLarge: ++e.oversizedFrames; break;
                case LiveVideoEncoder::SkipReason::bandwidth: break;
            }
            return;
        }
    }
    ++e.capturedFrames;
    // The size has to be read before the payload is moved into the packet.
    e.capturedBytes += payload->size();
    deliver(Packet(PacketKind::video, pts, SharedBytes(std::move(*payload))));
}

void ScreenSource::handleSound(const AudioBuffer& buffer) {
    SoundEncoding& e = *soundEncoding_;
    // A buffer without a finite time is dropped, but the status report below is still posted.
    if (std::isfinite(buffer.hostTime)) {
        // The system sound comes a few milliseconds at a time; it travels in
        // blocks of at least 10 ms. What is not whole frames goes on alone,
        // to be refused below.
        std::vector<AudioBuffer> blocks;
        if (!buffer.samples.empty() && buffer.samples.size() % AudioBuffer::channels == 0) {
            blocks = e.chunker.add(buffer);
        } else {
            blocks.push_back(buffer);
        }
        for (const auto& block : blocks) sendSound(block);
    }
    // Sound drives the status line as well, so the user is told even when the screen delivers no
    // frames at all.
    queue_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->reportStatus();
    });
}

void ScreenSource::sendSound(const AudioBuffer& block) {
    SoundEncoding& e = *soundEncoding_;
    const ByteView samples(reinterpret_cast<const std::uint8_t*>(block.samples.data()),
                           block.samples.size() * sizeof(float));
    constexpr AudioFormat captured{SampleType::float32, AudioBuffer::sampleRate, AudioBuffer::channels, true};
    if (auto payload = e.program.encode(samples, captured)) {
        deliver(Packet(PacketKind::program, block.hostTime, SharedBytes(std::move(*payload))));
        return;
    }
    // The report's timestamps belong to the capture queue, so the refusal is handed over and not
    // handled here.
    queue_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->soundRefused();
    });
}

void ScreenSource::soundRefused() {
    Encoding& e = *encoding_;
    // One odd buffer is lost, not the session: it shows in the status line
    // (at most once a second), which it holds for a second.
    const double now = clock_->uptime();
    // Refusals at 5.0, 5.4 and 6.0 s are reported at 5.0 and 6.0. lastCaptureStats is not
    // consulted, so this message may directly follow a regular line.
    if (now - e.lastSoundReport >= statusInterval) {
        e.lastSoundReport = now;
        e.lastCaptureStats = now;
        if (onCaptureStatus) onCaptureStatus(unsupportedSoundText);
    }
}

// Only passes the text on. capturer_ stays set and capturing() stays true until the owner calls
// stop().
void ScreenSource::handleError(const std::string& text) {
    if (onError) onError(text);
}

// Runs on the capture queue for video and on the sound queue for program sound, so onPacket has to
// cope with two calls at the same time.
void ScreenSource::deliver(Packet packet) {
    if (onPacket) onPacket(packet);
}

void ScreenSource::reportStatus() {
    Encoding& e = *encoding_;
    const double now = clock_->uptime();
    if (now - e.lastCaptureStats < statusInterval) return;
    e.lastCaptureStats = now;
    std::string line;
    // The counters are never reset: once one picture has been sent this branch always applies, and
    // failures no longer appear in the line.
    if (e.capturedFrames >= 1) {
        line = "Captura activa: " + std::to_string(e.capturedFrames) + " fotogramas · " +
               std::to_string(e.capturedBytes / 1024) + " KB · " + e.lastCodec;
    } else if (e.conversionFailures >= 1) {
        line = "Llega imagen de la sesión X11, pero falla su conversión (" + std::to_string(e.conversionFailures) + ").";
    } else if (e.oversizedFrames >= 1) {
        line = "La imagen supera el tamaño de envío (" + std::to_string(e.oversizedFrames) + "). Prueba Fluida.";
    } else if (e.screenCallbacks >= 1) {
        line = "La sesión X11 no entrega imágenes completas · estado " + e.screenStatus + ".";
    } else {
        // Reached only by way of handleSound(), since handleFrame() counts its callback before it
        // reports.
        line = "Esperando imágenes de la sesión X11; todavía no hay fotogramas.";
    }
    if (onCaptureStatus) onCaptureStatus(line);
}

}  // namespace tessam
