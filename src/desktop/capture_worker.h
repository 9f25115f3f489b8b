#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/main_queue.h"
#include "qt/serial_worker.h"

namespace tessam {

// The blocking side of a capture adapter: its operations run on a worker of
// their own, in order, and report on the main queue. Once stopped, nothing
// the source reports reaches the adapter's owner any more.
class CaptureWorker {
public:
    using Done = std::function<void(std::optional<std::string> error)>;

    explicit CaptureWorker(std::shared_ptr<MainQueue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

    // Runs `operation` on the worker; `done` gets what it threw, on the main queue.
    void run(std::function<void()> operation, Done done);
    // Runs `question` on the worker, then the answer it returns on the main queue.
    void ask(std::function<std::function<void()>()> question) {
        worker_->post([queue = mainQueue_, question = std::move(question)] { queue->post(question()); });
    }

    // Marks the capture stopped; true the first time.
    bool markStopped() { return !stopped_->exchange(true); }
    // The first stop runs `stop` on the worker, ignoring what it throws.
    void stopOnce(std::function<void()> stop);

    // A source callback that hands what it reports to `callback` of the
    // adapter, unless the capture stopped or the adapter is gone.
    template <typename Adapter, typename Interface, typename... Args>
    std::function<void(Args...)> relay(std::weak_ptr<Adapter> adapter,
                                       std::function<void(Args...)> Interface::*callback) const {
        return [adapter, callback, stopped = stopped_](Args... args) {
            if (stopped->load()) return;
            auto self = adapter.lock();
            if (self && ((*self).*callback)) ((*self).*callback)(args...);
        };
    }

private:
    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<SerialWorker> worker_ = SerialWorker::create();
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tessam
