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
#include "platform/x11/own_window_finder.h"
#include "platform/x11/shm_image.h"
#include "platform/x11/x11_connection.h"

namespace tessam {

// Captures one RandR monitor on its capture queue: a timer at the settings'
// pace grabs the monitor into one of two shared-memory pictures, paints our
// own windows over, draws the pointer, compares with the previous picture
// (unchanged = idle) and hands the frame over.
class X11ScreenCapturer final : public ScreenCapturer, public std::enable_shared_from_this<X11ScreenCapturer> {
public:
    // `displayName` empty means $DISPLAY.
    static std::shared_ptr<X11ScreenCapturer> create(std::string displayName = {});
    ~X11ScreenCapturer() override;

    void start(uint32_t displayId, const ScreenCaptureSettings& settings, SerialQueue queue, FrameHandler onFrame,
               ErrorHandler onError) override;
    void update(const ScreenCaptureSettings& settings) override;
    void stop() override;

private:
    explicit X11ScreenCapturer(std::string displayName);

    // Everything below lives on the capture queue once `start` has posted it.
    struct Session;

    void arm(std::chrono::steady_clock::time_point when);
    void tick();
    void captureFrame(double now);
    bool checkDisplay(double now);
    void fail(const std::string& text);
    void release();

    std::string displayName_;
    std::optional<SerialQueue> queue_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
    std::shared_ptr<Session> session_;
};

}  // namespace tessam
