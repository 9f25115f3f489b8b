#pragma once

#include <atomic>
#include <functional>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace tessam::rtc {

// A thread running a GLib main loop on which ICE agents, DTLS sessions and
// SCTP sockets live. A peer connection stays on one such thread for its
// whole life, so none of its parts ever sees two threads; the process has a
// small fixed pool of them, and peers are spread over it. The pool ends when
// the process exits.
class NetworkThread {
public:
    static constexpr unsigned poolSize = 4;

    // The first thread of the pool; it also ticks SCTP's timers.
    static NetworkThread& shared();
    // The pool's threads in turn, for new peer connections.
    static NetworkThread& next();
    // The thread the caller runs on, or none outside the pool.
    static NetworkThread* current();

    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    GMainContext* context() const { return context_; }
    bool isCurrent() const { return std::this_thread::get_id() == id_; }

    // From any thread; runs in a later turn of the loop, in posting order.
    void post(std::function<void()> work) const;
    // Runs `work` on the loop and waits for it; runs it at once on the loop
    // itself. Once the thread has ended (the process is exiting) it returns
    // without running it.
    void run(const std::function<void()>& work) const;

private:
    NetworkThread();
    static NetworkThread* pool();
    // Runs what was posted so far, then ends the thread.
    void stop();

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::thread::id id_;
    std::atomic<bool> ended_{false};
};

}  // namespace tessam::rtc
