/*
 * Adapts a blocking ScreenSource to the callback-style ScreenCapture. Start, updates and stop
 * become closures handed to the worker together with their completion, while packets, status and
 * errors travel back through relays.
 */
#include "desktop/screen_source_capture.h"

namespace tessam {

std::shared_ptr<ScreenSourceCapture> ScreenSourceCapture::create(std::shared_ptr<ScreenSource> source,
                                                                 std::shared_ptr<MainQueue> mainQueue) {
    auto capture = std::shared_ptr<ScreenSourceCapture>(new ScreenSourceCapture(std::move(source), std::move(mainQueue)));
    // Needs an owning shared_ptr to exist already: in the constructor weak_from_this would still
    // be empty and the relays would lead nowhere.
    capture->connect();
    return capture;
}

ScreenSourceCapture::ScreenSourceCapture(std::shared_ptr<ScreenSource> source, std::shared_ptr<MainQueue> mainQueue)
    : source_(std::move(source)), worker_(std::move(mainQueue)) {}

ScreenSourceCapture::~ScreenSourceCapture() {
    // The closure owns the source and not this object, so it can still run after the destructor
    // has returned.
    worker_.stopOnce([source = source_] { source->stop(); });
}

void ScreenSourceCapture::connect() {
    // Weak, because the capture owns the source: a strong pointer kept in the source's callbacks
    // would hold both alive forever.
    std::weak_ptr<ScreenSourceCapture> weak = weak_from_this();
    // Straight through on the capture queue: no hop, no copy.
    source_->onPacket = worker_.relay(weak, &ScreenCapture::onPacket);
    source_->onCaptureStatus = worker_.relay(weak, &ScreenCapture::onCaptureStatus);
    source_->onError = worker_.relay(weak, &ScreenCapture::onError);
}

void ScreenSourceCapture::start(const ShareableDisplay& display, CaptureQuality quality, bool showsCursor, Done done) {
    DisplayInfo info;
    info.id = display.id;
    info.width = static_cast<std::uint32_t>(display.width);
    info.height = static_cast<std::uint32_t>(display.height);
    worker_.run([source = source_, info, quality, showsCursor] { source->start(info, quality, showsCursor); },
                std::move(done));
}

void ScreenSourceCapture::updateQuality(CaptureQuality quality, Done done) {
    worker_.run([source = source_, quality] { source->updateQuality(quality); }, std::move(done));
}

void ScreenSourceCapture::updateCursorInVideo(bool shown, Done done) {
    worker_.run([source = source_, shown] { source->updateCursorInVideo(shown); }, std::move(done));
}

void ScreenSourceCapture::stop(std::function<void()> done) {
    // Marked at the call itself, before the stop is queued, not when the worker gets to it.
    worker_.markStopped();
    worker_.run([source = source_] { source->stop(); },
                [done = std::move(done)](std::optional<std::string>) {
                    // An error from stopping is dropped; the caller learns only that it ended, and
                    // may pass an empty function.
                    if (done) done();
                });
}

}  // namespace tessam
