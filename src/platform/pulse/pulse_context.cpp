/*
 * Opens a connection to the sound server and turns PulseAudio's callbacks into blocking waits with
 * a time limit. connect starts the loop's thread, then sleeps in wait while onState, on that
 * thread, signals each change of state. The same wait serves operations, whose completion signals
 * the loop too. Callbacks and waiting code share their data under the loop's lock, which a waiting
 * call gives up while it sleeps.
 */
#include "platform/pulse/pulse_context.h"

#include "media/devices/platform_error.h"
#include "platform/pulse/pulse_failure.h"

namespace tessam {

namespace {

struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

}  // namespace

std::unique_ptr<PulseContext> PulseContext::connect(const std::string& server, double timeout, int* errorCode) {
    std::unique_ptr<PulseContext> c(new PulseContext());
    if (errorCode) *errorCode = PA_OK;
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) throw PlatformError("No se pudo preparar el sonido.");
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName);
    c->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), applicationName, properties);
    pa_proplist_free(properties);
    if (!c->context_) throw PlatformError("No se pudo preparar el sonido.");
    pa_context_set_state_callback(c->context_, onState, c.get());
    if (pa_threaded_mainloop_start(c->loop_) < 0) throw PlatformError("No se pudo preparar el sonido.");

    // Declared after c, so a throw below releases the lock before the context's destructor stops
    // the loop.
    Lock lock(*c);
    if (pa_context_connect(c->context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const int code = pa_context_errno(c->context_);
        if (errorCode) *errorCode = code;
        throw PlatformError(std::string("No se pudo conectar con el servidor de sonido: ") + PulseFailure::describe(code));
    }
    const bool ready = c->wait(
        [&] {
            const auto state = pa_context_get_state(c->context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        timeout);
    if (!ready || pa_context_get_state(c->context_) != PA_CONTEXT_READY) {
        // A failed connection also makes the condition above true, so false can only mean that the
        // time ran out, for which the context has no error of its own.
        const int code = ready ? pa_context_errno(c->context_) : PA_ERR_TIMEOUT;
        if (errorCode) *errorCode = code;
        throw PlatformError(std::string("No se pudo conectar con el servidor de sonido: ") + PulseFailure::describe(code));
    }
    // Set only now, under the lock: a failure while connecting is thrown to the caller and does
    // not go to the lost handler.
    c->connected_ = true;
    return c;
}

void PulseContext::onState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseContext*>(userdata);
    pa_threaded_mainloop_signal(self->loop_, 0);
    if (self->connected_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        self->connected_ = false;
        if (self->onLost_) {
            // A copy runs, so a handler that calls setLostHandler does not destroy the function it
            // is running in.
            auto onLost = self->onLost_;
            onLost();
        }
    }
}

PulseContext::~PulseContext() {
    if (loop_) {
        {
            Lock lock(*this);
            if (context_) {
                // Disconnecting changes the state, so the callback goes first; otherwise onState
                // could run the lost handler during destruction.
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_set_subscribe_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
                context_ = nullptr;
            }
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

bool PulseContext::wait(const std::function<bool()>& done, double timeout) {
    if (done()) return true;
    Deadline deadline{loop_};
    pa_time_event* event =
        pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(timeout * PA_USEC_PER_SEC), deadlinePassed, &deadline);
    // A signal may be meant for something else, so everything is checked again after each wake.
    while (!done() && !deadline.passed && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        pa_threaded_mainloop_wait(loop_);
    }
    // The timer points at deadline on this stack and must be gone before the return.
    if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done();
}

bool PulseContext::wait(pa_operation* operation, double timeout) {
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    const bool done = wait([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    // A cancelled operation no longer calls back, so its callback cannot write into the caller's
    // variables after they are gone.
    if (!done) pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return done;
}

bool PulseContext::alive() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

std::string PulseContext::describe(const std::string& lead) const {
    return lead + PulseFailure::describe(context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN);
}

}  // namespace tessam
