#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessam {

// Shares one per-row job between the caller and a second thread: the worker
// takes the top half, the caller the bottom half, and run() returns when both
// are done. Without a second core the caller does it all.
class SplitWorker {
public:
    SplitWorker();
    ~SplitWorker();
    SplitWorker(const SplitWorker&) = delete;
    SplitWorker& operator=(const SplitWorker&) = delete;

    // job(first, end) over [begin, end); the split falls on a multiple of `step`.
    void run(int begin, int end, int step, const std::function<void(int, int)>& job);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int, int)>* job_ = nullptr;
    int first_ = 0;
    int end_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tessam
