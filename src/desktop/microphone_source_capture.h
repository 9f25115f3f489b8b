#pragma once

#include <memory>

#include "base/main_queue.h"
#include "controller/microphone_capture.h"
#include "media/microphone_source.h"
#include "desktop/capture_worker.h"

namespace tessam {

// The controller's microphone on the real MicrophoneSource: asking the sound
// server, starting and stopping run on a worker of their own, in order.
class MicrophoneSourceCapture final : public MicrophoneCapture,
                                      public std::enable_shared_from_this<MicrophoneSourceCapture> {
public:
    static std::shared_ptr<MicrophoneSourceCapture> create(std::shared_ptr<MicrophoneSource> source,
                                                           std::shared_ptr<MainQueue> mainQueue);
    // A microphone dropped while it runs is stopped on the worker, not here.
    ~MicrophoneSourceCapture() override;

    // Linux asks no permission of its own: only a sound server that refuses
    // this program counts as denied. Without a microphone, starting fails
    // and says so.
    void authorize(std::function<void(bool granted)> done) override;
    void start(std::function<void(std::optional<std::string> error)> done) override;
    void stop() override;

    const std::shared_ptr<MicrophoneSource>& source() const { return source_; }

private:
    MicrophoneSourceCapture(std::shared_ptr<MicrophoneSource> source, std::shared_ptr<MainQueue> mainQueue);
    void connect();

    std::shared_ptr<MicrophoneSource> source_;
    CaptureWorker worker_;
};

}  // namespace tessam
