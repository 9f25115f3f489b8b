#include "rtc/network_thread.h"

#include <glib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <future>

#include "base/io_pool.h"

namespace tessam::rtc {
namespace {

gboolean runOnce(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroyWork(gpointer data) { delete static_cast<std::function<void()>*>(data); }

thread_local NetworkThread* currentThread = nullptr;

}  // namespace

NetworkThread* NetworkThread::pool() {
    // The threads end when the process exits, after the work posted so far,
    // and before what they use goes away: OpenSSL's clean-up and the serial
    // queues' pool, both set up first so that they are taken down later.
    struct Threads {
        Threads() {
            OPENSSL_init_ssl(0, nullptr);
            IoPool::shared();
            threads = new NetworkThread[poolSize];
        }
        ~Threads() {
            for (unsigned i = 0; i < poolSize; ++i) threads[i].stop();
        }
        NetworkThread* threads;
    };
    static Threads pool;
    return pool.threads;
}

NetworkThread& NetworkThread::shared() { return pool()[0]; }

NetworkThread& NetworkThread::next() {
    static std::atomic<unsigned> turn{0};
    return pool()[turn++ % poolSize];
}

NetworkThread* NetworkThread::current() { return currentThread; }

NetworkThread::NetworkThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<std::thread::id> started;
    thread_ = std::thread([this, &started] {
        currentThread = this;
        g_main_context_push_thread_default(context_);
        started.set_value(std::this_thread::get_id());
        g_main_loop_run(loop_);
    });
    id_ = started.get_future().get();
}

void NetworkThread::stop() {
    if (!thread_.joinable()) return;
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    ended_ = true;
}

void NetworkThread::post(std::function<void()> work) const {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runOnce, new std::function<void()>(std::move(work)), destroyWork);
    g_source_attach(source, context_);
    g_source_unref(source);
}

void NetworkThread::run(const std::function<void()>& work) const {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    post([&] {
        work();
        done.set_value();
    });
    // Work still running on the serial queues' pool when the process exits
    // would otherwise wait here for a thread that has gone, and the exit with it.
    auto finished = done.get_future();
    while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (ended_) return;
}

}  // namespace tessam::rtc
