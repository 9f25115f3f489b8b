#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/serial_queue.h"
#include "media/capture_quality.h"
#include "media/devices/audio_capturer.h"
#include "media/devices/display_info.h"
#include "media/devices/screen_service.h"
#include "wire/packet.h"

namespace tessam {

// The sharing side's capture of one display and the system sound: paces the
// frames, encodes each as H.264 (or JPEG when H.264 is off or fails for that
// frame), turns the sound into canonical PCM and hands every result to its
// owner as a `video` or `program` packet. Keeps counters from which it words
// a status line at most once a second.
//
// Capture, encoding and every callback run on its queue "tessam.capture",
// but for the system sound: it is turned into packets on a queue of its own,
// "tessam.capture.sound", from which its `program` packets come, so that a
// slow frame never holds it up.
// The control operations block (connecting to the display and sound servers
// may take seconds): call them off the main thread, one at a time.
class ScreenSource : public std::enable_shared_from_this<ScreenSource> {
public:
    static constexpr double framesPerSecond = 25.0;
    // A screen that stopped changing is sent once more after this long (as a
    // keyframe), so a receiver that lost the last change catches up.
    static constexpr double settledRefresh = 1.0;

    struct Size {
        int width = 0;
        int height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    // The picture a preset sends of a display: the preset's width or the
    // display's if smaller, the display's aspect ratio, an even height, at least 2.
    static Size captureSize(CaptureQuality quality, double displayWidth, double displayHeight);

    // `systemSound` may be null: then no program sound is captured.
    static std::shared_ptr<ScreenSource> create(std::shared_ptr<ScreenService> screens,
                                                std::shared_ptr<AudioCapturer> systemSound,
                                                std::shared_ptr<const Clock> clock = SystemClock::shared());
    ~ScreenSource();
    ScreenSource(const ScreenSource&) = delete;
    ScreenSource& operator=(const ScreenSource&) = delete;

    // Set before start; called on the capture queue (video) and the sound queue (program).
    std::function<void(const Packet& packet)> onPacket;
    // The capture or the sound recording ended by itself.
    std::function<void(const std::string& text)> onError;
    std::function<void(const std::string& line)> onCaptureStatus;

    // Each of these forces the next frame to be a keyframe.
    void setH264Enabled(bool enabled);
    void requestKeyframe();
    // Non-finite → 1.0; otherwise clamped to 0.8…1.5.
    void setTurboContrast(double contrast);

    // Captures `display` with `quality`. Throws PlatformError and then leaves
    // nothing running. A source is started once.
    void start(const DisplayInfo& display, CaptureQuality quality, bool showsCursor);
    // Another preset for the running capture; nothing before start.
    void updateQuality(CaptureQuality quality);
    // Draws the pointer into the picture or stops drawing it; on failure the
    // previous choice stays.
    void updateCursorInVideo(bool shown);
    // Stops both captures; once it returns no callback starts any more.
    void stop();

    bool capturing() const;
    CaptureQuality currentQuality() const;
    bool cursorInVideo() const;
    const SerialQueue& queue() const { return queue_; }
    const SerialQueue& soundQueue() const { return soundQueue_; }

private:
    struct Encoding;
    struct SoundEncoding;

    ScreenSource(std::shared_ptr<ScreenService> screens, std::shared_ptr<AudioCapturer> systemSound,
                 std::shared_ptr<const Clock> clock);

    // With mutex_ held.
    void applySettings(CaptureQuality quality);

    // On the capture queue.
    void prepareH264();
    void handleFrame(const ScreenFrame& frame);
    void soundRefused();
    void handleError(const std::string& text);
    void deliver(Packet packet);
    void reportStatus();
    void encodeFrame(const ScreenFrame& frame);

    // On the sound queue.
    void handleSound(const AudioBuffer& buffer);
    void sendSound(const AudioBuffer& block);

    std::shared_ptr<ScreenService> screens_;
    std::shared_ptr<AudioCapturer> systemSound_;
    std::shared_ptr<const Clock> clock_;
    SerialQueue queue_{"tessam.capture"};
    std::unique_ptr<Encoding> encoding_;  // the capture queue's
    SerialQueue soundQueue_{"tessam.capture.sound"};
    std::unique_ptr<SoundEncoding> soundEncoding_;  // the sound queue's

    mutable std::mutex mutex_;
    std::shared_ptr<ScreenCapturer> capturer_;
    bool started_ = false;
    std::optional<DisplayInfo> display_;
    CaptureQuality currentQuality_ = CaptureQuality::balanced;
    bool cursorInVideo_ = true;
};

}  // namespace tessam
