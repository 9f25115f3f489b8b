/*
 * Runs a handler once on the calling pool thread's GLib loop, holding one reference to the pending
 * source that either cancelling or firing gives back.
 */
#include "rtc/loop_timer.h"

#include <glib.h>

#include "rtc/network_thread.h"

namespace tessam::rtc {

void LoopTimer::start(unsigned milliseconds, std::function<void()> handler) {
    cancel();
    handler_ = std::move(handler);
    source_ = g_timeout_source_new(milliseconds);
    g_source_set_callback(source_, &LoopTimer::fire, this, nullptr);
    g_source_attach(source_, NetworkThread::current()->context());
}

void LoopTimer::cancel() {
    if (!source_) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
}

int LoopTimer::fire(void* data) {
    auto* timer = static_cast<LoopTimer*>(data);
    // Forget the source first: the handler may restart or destroy the timer.
    g_source_unref(timer->source_);
    timer->source_ = nullptr;
    // Runs from a local, so a handler that destroys or restarts the timer does not free the
    // function being executed.
    auto handler = std::move(timer->handler_);
    timer->handler_ = nullptr;
    if (handler) handler();
    return G_SOURCE_REMOVE;
}

}  // namespace tessam::rtc
