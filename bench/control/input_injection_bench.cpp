// Time from the injector's apply() of one guest input to the event reaching
// another client of the X server: a pointer move seen as MotionNotify, a key
// seen as KeyPress/KeyRelease by the focused window. Starts its own Xvfb.
// Each input counts 1/120 s on the injector's clock, so the platform checks
// (a keyboard-grab probe, RandR) run every 30 inputs, as they would for a
// guest sending 120 inputs a second; p99 includes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "base/manual_clock.h"
#include "base/pumped_main_queue.h"
#include "platform/x11/remote_controller.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_display_list.h"
#include "platform/x11/x_input_client.h"
#include "support/private_x_server.h"

namespace tessam {
namespace {

using Action = RemoteInput::Action;
using Clock = std::chrono::steady_clock;

class InjectionRig {
public:
    InjectionRig() : witness(server.displayName()) {
        controller = RemoteController::forDisplay(server.displayName(), queue, clock);
        auto connection = X11Connection::open(server.displayName());
        controller->setDisplayID(X11DisplayList::read(*connection).front().id);
        window = witness.focusedWindow();
        const std::uint32_t mask = XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_change_window_attributes(witness.connection(), window, XCB_CW_EVENT_MASK, &mask);
        witness.sync();
        if (auto granted = controller->grant()) epoch = *granted;
    }

    bool apply(Action action, double x, double y, std::uint16_t code = 0) {
        clock->advance(1.0 / 120);
        return controller->apply(*RemoteInput{epoch, action, x, y, code, 0, 0}.encoded());
    }

    // Blocks until the next event of `type` reaches the witness.
    void waitFor(std::uint8_t type) {
        while (xcb_generic_event_t* event = xcb_wait_for_event(witness.connection())) {
            const bool match = (event->response_type & 0x7f) == type;
            std::free(event);
            if (match) return;
        }
    }

    test::PrivateXServer server;
    test::XInputClient witness;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<PumpedMainQueue> queue = std::make_shared<PumpedMainQueue>();
    std::shared_ptr<RemoteController> controller;
    xcb_window_t window = XCB_NONE;
    std::string epoch;
};

void report(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] * 1e6;
}

void BM_MoveToMotionEvent(benchmark::State& state) {
    InjectionRig rig;
    if (rig.epoch.empty()) {
        state.SkipWithError("no grant on the bench's X server");
        return;
    }
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        const double x = (i++ % 2) ? 0.25 : 0.75;
        const auto start = Clock::now();
        if (!rig.apply(Action::move, x, 0.5)) {
            state.SkipWithError("input refused");
            return;
        }
        rig.waitFor(XCB_MOTION_NOTIFY);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        rig.queue->runPending();  // the injector's own raw events, as the main thread would take them
    }
    report(state, samples);
}
BENCHMARK(BM_MoveToMotionEvent)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

void BM_KeyToKeyEvent(benchmark::State& state) {
    InjectionRig rig;
    if (rig.epoch.empty()) {
        state.SkipWithError("no grant on the bench's X server");
        return;
    }
    constexpr std::uint16_t keyA = 0x00;
    std::vector<double> samples;
    bool down = false;
    for (auto _ : state) {
        down = !down;
        const auto start = Clock::now();
        if (!rig.apply(down ? Action::keyDown : Action::keyUp, 0, 0, keyA)) {
            state.SkipWithError("input refused");
            return;
        }
        rig.waitFor(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        rig.queue->runPending();
    }
    report(state, samples);
}
BENCHMARK(BM_KeyToKeyEvent)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessam
