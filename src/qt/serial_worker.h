#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tessam {

// Runs blocking jobs (starting and stopping captures, asking the sound
// server) away from the main thread, one at a time and in the order posted.
// Jobs hold the worker, so it lives until its last job has run.
class SerialWorker : public std::enable_shared_from_this<SerialWorker> {
public:
    static std::shared_ptr<SerialWorker> create();

    void post(std::function<void()> job);

private:
    SerialWorker() = default;
    void drain();

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

}  // namespace tessam
