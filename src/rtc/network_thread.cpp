#include "rtc/network_thread.h"

#include <glib.h>

#include <atomic>
#include <future>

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
    // Never destroyed: agents and sockets may still be closing when the process exits.
    static NetworkThread* threads = new NetworkThread[poolSize];
    return threads;
}

NetworkThread& NetworkThread::shared() { return pool()[0]; }

NetworkThread& NetworkThread::next() {
    static std::atomic<unsigned> turn{0};
    return pool()[turn++ % poolSize];
}

NetworkThread* NetworkThread::current() { return currentThread; }

NetworkThread::NetworkThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<std::thread::id> started;
    std::thread([this, &started] {
        currentThread = this;
        g_main_context_push_thread_default(context_);
        started.set_value(std::this_thread::get_id());
        g_main_loop_run(loop_);
    }).detach();
    id_ = started.get_future().get();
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
    done.get_future().wait();
}

}  // namespace tessam::rtc
