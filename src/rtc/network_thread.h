#pragma once

#include <functional>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace tessam::rtc {

// The one thread on which every ICE agent, DTLS session and SCTP socket of
// the process lives: a GLib main loop. Nothing else calls those libraries,
// so none of them ever sees two threads.
class NetworkThread {
public:
    // Started on first use; it runs until the process exits.
    static NetworkThread& shared();

    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    GMainContext* context() const { return context_; }
    bool isCurrent() const { return std::this_thread::get_id() == id_; }

    // From any thread; runs in a later turn of the loop, in posting order.
    void post(std::function<void()> work) const;
    // Runs `work` on the loop and waits for it; runs it at once on the loop itself.
    void run(const std::function<void()>& work) const;

private:
    NetworkThread();

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::thread::id id_;
};

}  // namespace tessam::rtc
