#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "base/main_queue.h"

namespace tessam {

// What a piece of background work produced: its value, or what it threw.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool ok() const { return !error; }
};

// Work that may block (the keyring can wait for the user) runs on a worker
// thread; its outcome continues on the main queue.
class BackgroundTask {
public:
    template <typename T>
    static void run(std::shared_ptr<MainQueue> main, std::function<T()> work,
                    std::function<void(Outcome<T>)> then) {
        start([main = std::move(main), work = std::move(work), then = std::move(then)]() mutable {
            Outcome<T> outcome;
            try {
                outcome.value.emplace(work());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            main->post([then = std::move(then), outcome = std::move(outcome)]() mutable { then(std::move(outcome)); });
        });
    }

private:
    // On the application's worker pool.
    static void start(std::function<void()> job);
};

}  // namespace tessam
