/*
 * Splits a range of rows between a lasting second thread and the caller. run() posts the first
 * part under mutex_, does the rest itself and waits until loop() clears busy_. There is one job
 * slot, so only one run() may be active at a time.
 */
#include "media/split_worker.h"

namespace tessam {

SplitWorker::SplitWorker() {
    if (std::thread::hardware_concurrency() > 1) thread_ = std::thread([this] { loop(); });
}

SplitWorker::~SplitWorker() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SplitWorker::run(int begin, int end, int step, const std::function<void(int, int)>& job) {
    const int rows = end - begin;
    if (!thread_.joinable() || rows < 2 * step) {
        job(begin, end);
        return;
    }
    // For rows 0 to 10 and step 4, 5 / 4 * 4 = 4: the worker gets 0 to 4, the caller 4 to 10.
    const int middle = begin + (rows / 2) / step * step;
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        first_ = begin;
        end_ = middle;
        busy_ = true;
    }
    wake_.notify_one();
    job(middle, end);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    job_ = nullptr;
}

void SplitWorker::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (busy_ && job_); });
        if (stopping_) return;
        const auto* job = job_;
        const int first = first_, end = end_;
        lock.unlock();
        (*job)(first, end);
        lock.lock();
        busy_ = false;
        done_.notify_one();
    }
}

}  // namespace tessam
