#pragma once

#include <functional>
#include <future>
#include <string>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "base/io_pool.h"

namespace tessam {

// A labelled serial queue: work posted to it runs one item at a time, in order,
// on the shared pool. Copies name the same queue.
class SerialQueue {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    explicit SerialQueue(std::string label, IoPool& pool = IoPool::shared())
        : label_(std::move(label)), strand_(asio::make_strand(pool.context())) {}

    const std::string& label() const { return label_; }
    const Strand& strand() const { return strand_; }

    template <typename F>
    void post(F&& work) const {
        asio::post(strand_, std::forward<F>(work));
    }

    bool isCurrent() const { return strand_.running_in_this_thread(); }

    // Returns once everything posted before the call has run. Does nothing on
    // the queue itself, where waiting would never end.
    void drain() const {
        if (isCurrent()) return;
        std::promise<void> done;
        post([&done] { done.set_value(); });
        done.get_future().wait();
    }

private:
    std::string label_;
    Strand strand_;
};

}  // namespace tessam
