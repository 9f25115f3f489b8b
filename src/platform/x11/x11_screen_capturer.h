#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/steady_timer.hpp>

#include "media/devices/display_info.h"
#include "media/devices/screen_capturer.h"
#include "platform/x11/frame_changes.h"
#include "platform/x11/own_window_finder.h"
#include "platform/x11/screen_damage.h"
#include "platform/x11/shm_image.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// Captures one RandR monitor on its capture queue: a timer at the settings'
// pace asks the server what was drawn since the last frame (DAMAGE) and where
// the pointer is; nothing drawn and nothing moved is an idle frame, handed
// over without reading the screen. Otherwise the changed rows are read into
// the older of two shared-memory pictures, our own windows are painted over,
// the pointer drawn, and the rows compared with the newest picture (the same
// = idle). Without DAMAGE every frame is read and compared whole.
class X11ScreenCapturer final : public ScreenCapturer, public std::enable_shared_from_this<X11ScreenCapturer> {
public:
    enum class ChangeDetection {
        serverDamage,    // DAMAGE where the server has it, else whole comparison
        wholeComparison  // every frame read and compared whole
    };

    // `displayName` empty means $DISPLAY.
    static std::shared_ptr<X11ScreenCapturer> create(std::string displayName = {},
                                                     ChangeDetection detection = ChangeDetection::serverDamage);
    ~X11ScreenCapturer() override;

    void start(uint32_t displayId, const ScreenCaptureSettings& settings, SerialQueue queue, FrameHandler onFrame,
               ErrorHandler onError) override;
    void update(const ScreenCaptureSettings& settings) override;
    void stop() override;

private:
    X11ScreenCapturer(std::string displayName, ChangeDetection detection);

    // Everything below lives on the capture queue once `start` has posted it.
    struct Session;

    void arm(std::chrono::steady_clock::time_point when);
    void tick();
    void captureFrame(double now);
    void handOver(const ShmImage& image, double taken, ScreenFrameStatus status);
    bool checkDisplay(double now);
    void fail(const std::string& text);
    void release();

    std::string displayName_;
    ChangeDetection detection_;
    std::optional<SerialQueue> queue_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
    std::shared_ptr<Session> session_;
};

}  // namespace tessam
