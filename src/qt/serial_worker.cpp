#include "qt/serial_worker.h"

#include <QThreadPool>

namespace tessam {

namespace {

// A pool of its own: a capture that takes seconds to start must not hold up
// the keyring and display work of the global pool. At exit it waits for the
// jobs still running.
QThreadPool& mediaControlPool() {
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(4);
        return true;
    }();
    (void)sized;
    return pool;
}

}  // namespace

std::shared_ptr<SerialWorker> SerialWorker::create() { return std::shared_ptr<SerialWorker>(new SerialWorker); }

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (running_) return;
        running_ = true;
    }
    mediaControlPool().start([self = shared_from_this()] { self->drain(); });
}

void SerialWorker::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                running_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace tessam
