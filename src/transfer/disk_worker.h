#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "transfer/transfer_disk_pool.h"

namespace tessam {

// The result of one piece of disk work: its value, or what it threw.
template <typename T>
struct DiskResult {
    std::optional<T> value;
    std::exception_ptr error;

    bool ok() const { return value.has_value(); }
};

// The disk side of one reader or writer, off the main thread. Jobs run one at
// a time, in the order given, on a serial queue of the transfer disk pool;
// each result comes back on the main queue. The resource is made, used and
// destroyed on that queue only: a job receives its slot, which stays empty
// until a job fills it.
template <typename Resource>
class DiskWorker final : public std::enable_shared_from_this<DiskWorker<Resource>> {
    struct Private {};

public:
    using Slot = std::unique_ptr<Resource>;

    DiskWorker(Private, std::string label, std::shared_ptr<MainQueue> mainQueue)
        : queue_(std::move(label), TransferDiskPool::shared()), mainQueue_(std::move(mainQueue)) {}

    static std::shared_ptr<DiskWorker> create(std::string label, std::shared_ptr<MainQueue> mainQueue) {
        return std::make_shared<DiskWorker>(Private{}, std::move(label), std::move(mainQueue));
    }

    // `job(Slot&)` runs on the disk queue; `done(DiskResult<…>)` on the main
    // thread, unless no main queue was given. The worker lives until its last
    // job ran, so the resource ends on the disk queue.
    template <typename Job, typename Done>
    void run(Job job, Done done) {
        queue_.post([self = this->shared_from_this(), job = std::move(job), done = std::move(done)]() mutable {
            using Value = std::invoke_result_t<Job&, Slot&>;
            using Stored = std::conditional_t<std::is_void_v<Value>, std::monostate, Value>;
            DiskResult<Stored> result;
            try {
                if constexpr (std::is_void_v<Value>) {
                    job(self->slot_);
                    result.value.emplace();
                } else {
                    result.value.emplace(job(self->slot_));
                }
            } catch (...) {
                result.error = std::current_exception();
            }
            if (self->mainQueue_) {
                self->mainQueue_->post(
                    [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
            }
        });
    }

    // Runs a job whose result nobody waits for.
    template <typename Job>
    void run(Job job) {
        run(std::move(job), [](auto&&) {});
    }

    const SerialQueue& queue() const { return queue_; }

private:
    SerialQueue queue_;
    std::shared_ptr<MainQueue> mainQueue_;
    Slot slot_;
};

}  // namespace tessam
