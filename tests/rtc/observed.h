/*
 * Guards one state with a mutex, under which callbacks change it and the test reads it. Every
 * change wakes the waiters, which then check their condition again.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tessam::test {

// State that callbacks on other threads change and the test waits on.
template <typename State>
class Observed {
public:
    void change(const std::function<void(State&)>& update) {
        {
            std::lock_guard lock(mutex_);
            update(state_);
        }
        changed_.notify_all();
    }
    bool waitFor(const std::function<bool(const State&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // The condition runs with the mutex held, so it must not call back into this object.
        return changed_.wait_for(lock, limit, [&] { return condition(state_); });
    }
    State snapshot() {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_;
};

}  // namespace tessam::test
