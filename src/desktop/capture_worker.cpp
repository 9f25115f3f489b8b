/*
 * Runs blocking capture operations on a worker and posts each outcome, success or error text, to
 * the main queue.
 */
#include "desktop/capture_worker.h"

#include <exception>

namespace tessam {

void CaptureWorker::run(std::function<void()> operation, Done done) {
    worker_->post([queue = mainQueue_, operation = std::move(operation), done = std::move(done)] {
        std::optional<std::string> error;
        try {
            operation();
        } catch (const std::exception& failure) {
            error = failure.what();
        } catch (...) {
            error = "error desconocido";
        }
        // An empty error means success; posting keeps done off the worker thread.
        if (done) queue->post([done, error] { done(error); });
    });
}

void CaptureWorker::stopOnce(std::function<void()> stop) {
    // Later calls return here, so stop is queued once.
    if (!markStopped()) return;
    worker_->post([stop = std::move(stop)] {
        try {
            stop();
        } catch (...) {
        }
    });
}

}  // namespace tessam
