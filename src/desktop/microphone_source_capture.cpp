/*
 * Puts a MicrophoneSource behind the controller's interface by handing its calls to a worker.
 * Tasks capture the source itself and not this object, so they can finish after it is gone.
 * Packets and errors come back through relays that hold this object weakly.
 */
#include "desktop/microphone_source_capture.h"

namespace tessam {

std::shared_ptr<MicrophoneSourceCapture> MicrophoneSourceCapture::create(std::shared_ptr<MicrophoneSource> source,
                                                                         std::shared_ptr<MainQueue> mainQueue) {
    auto capture =
        std::shared_ptr<MicrophoneSourceCapture>(new MicrophoneSourceCapture(std::move(source), std::move(mainQueue)));
    // Must follow construction: weak_from_this() is empty until the shared_ptr exists.
    capture->connect();
    return capture;
}

MicrophoneSourceCapture::MicrophoneSourceCapture(std::shared_ptr<MicrophoneSource> source,
                                                 std::shared_ptr<MainQueue> mainQueue)
    : source_(std::move(source)), worker_(std::move(mainQueue)) {}

MicrophoneSourceCapture::~MicrophoneSourceCapture() { stop(); }

void MicrophoneSourceCapture::connect() {
    std::weak_ptr<MicrophoneSourceCapture> weak = weak_from_this();
    source_->onPacket = worker_.relay(weak, &MicrophoneCapture::onPacket);
    source_->onError = worker_.relay(weak, &MicrophoneCapture::onError);
}

void MicrophoneSourceCapture::authorize(std::function<void(bool granted)> done) {
    worker_.ask([source = source_, done = std::move(done)]() -> std::function<void()> {
        // Stays true if the query throws, so the failure does not pass for a refusal.
        bool granted = true;
        try {
            granted = source->availability() != MicrophoneAvailability::denied;
        } catch (...) {
            // Whatever failed here fails again, with its reason, when starting.
        }
        // The answer is returned as a function for the worker to deliver, not called inside the
        // query.
        return [done, granted] { done(granted); };
    });
}

void MicrophoneSourceCapture::start(std::function<void(std::optional<std::string> error)> done) {
    worker_.run([source = source_] { source->start(); }, std::move(done));
}

// Also runs from the destructor, so it can follow an explicit stop.
void MicrophoneSourceCapture::stop() {
    worker_.stopOnce([source = source_] { source->stop(); });
}

}  // namespace tessam
