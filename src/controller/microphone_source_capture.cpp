/*
 * Puts a blocking microphone source behind an asynchronous interface. Authorizing, starting and
 * stopping are posted to a worker, and the first two report back through the main queue. Packets
 * and errors take the other direction, straight from the source on its own thread, until a shared
 * stop flag cuts them off.
 */
#include "controller/microphone_source_capture.h"

#include <exception>

namespace tessam {

std::shared_ptr<MicrophoneSourceCapture> MicrophoneSourceCapture::create(std::shared_ptr<MicrophoneSource> source,
                                                                         std::shared_ptr<MainQueue> mainQueue) {
    auto capture =
        std::shared_ptr<MicrophoneSourceCapture>(new MicrophoneSourceCapture(std::move(source), std::move(mainQueue)));
    // Separate from the constructor because weak_from_this() yields nothing until a shared_ptr
    // owns the object.
    capture->connect();
    return capture;
}

MicrophoneSourceCapture::MicrophoneSourceCapture(std::shared_ptr<MicrophoneSource> source,
                                                 std::shared_ptr<MainQueue> mainQueue)
    : source_(std::move(source)), mainQueue_(std::move(mainQueue)) {}

MicrophoneSourceCapture::~MicrophoneSourceCapture() {
    // The exchange lets either stop() or the destructor post the source's stop, not both.
    if (stopped_->exchange(true)) return;
    worker_->post([source = source_] {
        try {
            source->stop();
        } catch (...) {
        }
    });
}

void MicrophoneSourceCapture::connect() {
    std::weak_ptr<MicrophoneSourceCapture> weak = weak_from_this();
    auto stopped = stopped_;
    // The source may outlive this object, so its callback owns just the flag and a weak reference;
    // the lock keeps the object alive while the packet is handed on.
    source_->onPacket = [weak, stopped](const Packet& packet) {
        if (stopped->load()) return;
        auto self = weak.lock();
        if (self && self->onPacket) self->onPacket(packet);
    };
    source_->onError = [weak, stopped](const std::string& text) {
        if (stopped->load()) return;
        auto self = weak.lock();
        if (self && self->onError) self->onError(text);
    };
}

void MicrophoneSourceCapture::authorize(std::function<void(bool granted)> done) {
    worker_->post([source = source_, queue = mainQueue_, done = std::move(done)] {
        bool granted = true;
        try {
            granted = source->availability() != MicrophoneAvailability::denied;
        } catch (...) {
            // Whatever failed here fails again, with its reason, when starting.
        }
        queue->post([done, granted] { done(granted); });
    });
}

void MicrophoneSourceCapture::start(std::function<void(std::optional<std::string> error)> done) {
    // The job captures what it needs instead of `this`, so `done` is still called if the capture
    // is destroyed meanwhile.
    worker_->post([source = source_, queue = mainQueue_, done = std::move(done)] {
        std::optional<std::string> error;
        try {
            source->start();
        } catch (const std::exception& failure) {
            error = failure.what();
        } catch (...) {
            error = "error desconocido";
        }
        queue->post([done, error] { done(error); });
    });
}

void MicrophoneSourceCapture::stop() {
    // Set before the worker gets to the source, so packets arriving in between are dropped.
    // Nothing here clears the flag again.
    if (stopped_->exchange(true)) return;
    worker_->post([source = source_] {
        try {
            source->stop();
        } catch (...) {
        }
    });
}

}  // namespace tessam
