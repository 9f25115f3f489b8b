/*
 * Counts the sound server's real inputs with a private main loop driven on the calling thread, so
 * the call blocks until it has an answer or runs out of time. It connects, waits for the context
 * to settle, requests the source list and lets countSource() tally the entries while the loop
 * turns. Both waits share one deadline, and a failure at any stage gives nullopt, which keeps
 * "unknown" apart from zero inputs.
 */
#include "platform/permissions/pulse_source_probe.h"

#include <chrono>
#include <memory>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

namespace tessam {
namespace {

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextRelease {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
// Cancelling a request that is still running matters after a time-out: its callback holds a
// pointer to a local SourceCount, which must not be used once the probe returns.
struct OperationRelease {
    void operator()(pa_operation* operation) const {
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
};

struct SourceCount {
    int inputs = 0;
    bool done = false;
};

void countSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* count = static_cast<SourceCount*>(userdata);
    if (eol != 0) {
        count->done = true;
        return;
    }
    // A monitor source carries the index of the sink it listens to; a real input has
    // PA_INVALID_INDEX there.
    if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++count->inputs;
}

}  // namespace

std::optional<int> PulseSourceProbe::inputSourceCount(double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));

    // Declaration order sets the teardown order: operation, then count, then context, and the loop
    // last, because the context uses the loop's API.
    std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop) return std::nullopt;
    std::unique_ptr<pa_context, ContextRelease> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Nimbrel Remote Tessam"));
    if (!context) return std::nullopt;
    // Never start a sound server of our own just to look at it.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::nullopt;

    // Runs the loop until `finished` holds; false on time-out or loop failure.
    auto runUntil = [&](auto finished) {
        while (!finished()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            // Returning here also keeps a negative timeout from reaching prepare, where it could
            // mean waiting without limit. The timeout is in microseconds: 0.25 s left passes
            // 250000.
            if (left.count() <= 0) return false;
            if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0) return false;
            if (pa_mainloop_poll(loop.get()) < 0) return false;
            if (pa_mainloop_dispatch(loop.get()) < 0) return false;
        }
        return true;
    };

    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    const bool settled = runUntil([&] {
        state = pa_context_get_state(context.get());
        // A failed or terminated context ends the wait too, so the state is checked again below.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled || state != PA_CONTEXT_READY) return std::nullopt;

    SourceCount count;
    std::unique_ptr<pa_operation, OperationRelease> operation(
        pa_context_get_source_info_list(context.get(), countSource, &count));
    if (!operation) return std::nullopt;
    if (!runUntil([&] { return count.done || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())); })) {
        return std::nullopt;
    }
    // The wait also ends when the connection breaks; a partial count is then discarded.
    if (!count.done) return std::nullopt;
    return count.inputs;
}

}  // namespace tessam
