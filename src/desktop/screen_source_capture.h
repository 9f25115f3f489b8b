#pragma once

#include <memory>

#include "base/main_queue.h"
#include "controller/screen_capture.h"
#include "media/screen_source.h"
#include "desktop/capture_worker.h"

namespace tessam {

// The controller's screen capture on the real ScreenSource: its blocking
// operations run on a worker of their own, in order, and report on the main queue.
class ScreenSourceCapture final : public ScreenCapture, public std::enable_shared_from_this<ScreenSourceCapture> {
public:
    static std::shared_ptr<ScreenSourceCapture> create(std::shared_ptr<ScreenSource> source,
                                                       std::shared_ptr<MainQueue> mainQueue);
    // A capture dropped while it runs is stopped on the worker, not here.
    ~ScreenSourceCapture() override;

    void setH264Enabled(bool enabled) override { source_->setH264Enabled(enabled); }
    void requestKeyframe() override { source_->requestKeyframe(); }
    void setTurboContrast(double contrast) override { source_->setTurboContrast(contrast); }
    void start(const ShareableDisplay& display, CaptureQuality quality, bool showsCursor, Done done) override;
    void updateQuality(CaptureQuality quality, Done done) override;
    void updateCursorInVideo(bool shown, Done done) override;
    void stop(std::function<void()> done) override;

    const std::shared_ptr<ScreenSource>& source() const { return source_; }

private:
    ScreenSourceCapture(std::shared_ptr<ScreenSource> source, std::shared_ptr<MainQueue> mainQueue);
    void connect();

    std::shared_ptr<ScreenSource> source_;
    CaptureWorker worker_;
};

}  // namespace tessam
