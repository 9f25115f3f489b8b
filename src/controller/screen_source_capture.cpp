/*
 * Runs the blocking calls of a ScreenSource on a worker and reports each result on the main queue,
 * so the main thread does not wait for them. Packets, status lines and errors take the opposite
 * path, passing straight from the source's thread to the callbacks set on this object. A shared
 * stopped_ flag cuts that path as soon as stop() is called, before the source itself has stopped.
 */
#include "controller/screen_source_capture.h"

#include <exception>

namespace tessam {

std::shared_ptr<ScreenSourceCapture> ScreenSourceCapture::create(std::shared_ptr<ScreenSource> source,
                                                                 std::shared_ptr<MainQueue> mainQueue) {
    auto capture = std::shared_ptr<ScreenSourceCapture>(new ScreenSourceCapture(std::move(source), std::move(mainQueue)));
    // The callbacks need weak_from_this(), which is still empty inside the constructor, so they
    // are connected once the shared_ptr exists.
    capture->connect();
    return capture;
}

ScreenSourceCapture::ScreenSourceCapture(std::shared_ptr<ScreenSource> source, std::shared_ptr<MainQueue> mainQueue)
    : source_(std::move(source)), mainQueue_(std::move(mainQueue)) {}

ScreenSourceCapture::~ScreenSourceCapture() {
    // After stop() there is nothing left to do. Otherwise the source is stopped on the worker,
    // because the last reference may be dropped inside one of the source's own callbacks, which
    // hold one while they run.
    if (stopped_->exchange(true)) return;
    worker_->post([source = source_] {
        try {
            // The task owns the source, not this object. An exception has nobody left to report to
            // and must not escape the task.
            source->stop();
        } catch (...) {
        }
    });
}

void ScreenSourceCapture::connect() {
    // The source keeps these callbacks and this object keeps the source, so a strong pointer would
    // form a cycle and neither would be freed.
    std::weak_ptr<ScreenSourceCapture> weak = weak_from_this();
    auto stopped = stopped_;
    // Straight through on the capture queue: no hop, no copy.
    source_->onPacket = [weak, stopped](const Packet& packet) {
        // Checked first, as the source can go on producing until the worker reaches its stop().
        if (stopped->load()) return;
        auto self = weak.lock();
        if (self && self->onPacket) self->onPacket(packet);
    };
    source_->onCaptureStatus = [weak, stopped](const std::string& line) {
        if (stopped->load()) return;
        auto self = weak.lock();
        if (self && self->onCaptureStatus) self->onCaptureStatus(line);
    };
    source_->onError = [weak, stopped](const std::string& text) {
        if (stopped->load()) return;
        auto self = weak.lock();
        if (self && self->onError) self->onError(text);
    };
}

// Turns an exception from the operation into the error text given to done, and no exception into
// an empty optional. The task holds all it needs, so done is still called if this object is
// destroyed meanwhile.
void ScreenSourceCapture::run(std::function<void(ScreenSource&)> operation, Done done) {
    worker_->post([source = source_, queue = mainQueue_, operation = std::move(operation), done = std::move(done)] {
        std::optional<std::string> error;
        try {
            operation(*source);
        } catch (const std::exception& failure) {
            error = failure.what();
        } catch (...) {
            error = "error desconocido";
        }
        if (done) queue->post([done, error] { done(error); });
    });
}

void ScreenSourceCapture::start(const ShareableDisplay& display, CaptureQuality quality, bool showsCursor, Done done) {
    // The values are copied out because display is a reference that may no longer be valid when
    // the worker runs.
    DisplayInfo info;
    info.id = display.id;
    info.width = static_cast<std::uint32_t>(display.width);
    info.height = static_cast<std::uint32_t>(display.height);
    run([info, quality, showsCursor](ScreenSource& source) { source.start(info, quality, showsCursor); },
        std::move(done));
}

void ScreenSourceCapture::updateQuality(CaptureQuality quality, Done done) {
    run([quality](ScreenSource& source) { source.updateQuality(quality); }, std::move(done));
}

void ScreenSourceCapture::updateCursorInVideo(bool shown, Done done) {
    run([shown](ScreenSource& source) { source.updateCursorInVideo(shown); }, std::move(done));
}

void ScreenSourceCapture::stop(std::function<void()> done) {
    // Set on the calling thread, ahead of the queued stop. Nothing clears it again, so this object
    // hands on no packets if it is started afterwards.
    stopped_->store(true);
    // The error is dropped and done runs even if the source throws; ScreenSwitch waits for it
    // before handing its screen over.
    run([](ScreenSource& source) { source.stop(); },
        [done = std::move(done)](std::optional<std::string>) {
            if (done) done();
        });
}

}  // namespace tessam
