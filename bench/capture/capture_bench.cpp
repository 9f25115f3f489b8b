// Costs of taking one 1920×1080 frame on X11, piece by piece and whole, and
// of the sound mixers per 10 ms. Needs an X display of 1920×1080 (run inside
// scripts/with-test-services).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "base/serial_queue.h"
#include "platform/pulse/scheduled_mixer.h"
#include "platform/pulse/timeline_mixer.h"
#include "platform/x11/frame_painter.h"
#include "platform/x11/own_window_finder.h"
#include "platform/x11/shm_image.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_screen_service.h"

namespace tessam {
namespace {

std::shared_ptr<X11Connection> openDisplay(benchmark::State& state) {
    try {
        return X11Connection::open();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return nullptr;
    }
}

// Twenty windows of other programs and two of ours, as a busy desktop has.
class Desktop {
public:
    Desktop() {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const char name[] = "_NET_WM_PID";
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
        for (int i = 0; i < 22; ++i) {
            const xcb_window_t w = xcb_generate_id(c_);
            const uint32_t values[] = {uint32_t(0x102030 * (i + 1)), 1u};
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(40 * i), int16_t(30 * i), 400, 300, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            const uint32_t pid = i % 11 == 5 ? uint32_t(getpid()) : uint32_t(100000 + i);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
            xcb_map_window(c_, w);
        }
        free(atom);
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~Desktop() { xcb_disconnect(c_); }

private:
    xcb_connection_t* c_;
};

void BM_ShmGrab1080p(benchmark::State& state) {
    auto connection = openDisplay(state);
    if (!connection) return;
    ShmImage image(connection, 1920, 1080);
    for (auto _ : state) {
        if (!image.grab(0, 0)) state.SkipWithError("grab refused");
        benchmark::DoNotOptimize(image.pixels()[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
    state.counters["shared"] = image.shared() ? 1 : 0;
}
BENCHMARK(BM_ShmGrab1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindOwnWindows(benchmark::State& state) {
    auto connection = openDisplay(state);
    if (!connection) return;
    Desktop desktop;
    OwnWindowFinder finder(connection);
    size_t rects = 0;
    for (auto _ : state) rects = finder.find(uint32_t(getpid()), {}).rects().size();
    state.counters["rects"] = double(rects);
}
BENCHMARK(BM_FindOwnWindows)->Unit(benchmark::kMicrosecond);

void BM_CursorImageAndDraw(benchmark::State& state) {
    auto connection = openDisplay(state);
    if (!connection) return;
    std::vector<uint8_t> picture(1920 * 1080 * 4, 0x40);
    FramePainter painter(picture.data(), 1920, 1080, 1920 * 4);
    xcb_connection_t* c = connection->raw();
    for (auto _ : state) {
        auto* cursor = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
        if (!cursor) {
            state.SkipWithError("no cursor image");
            break;
        }
        painter.drawCursor(xcb_xfixes_get_cursor_image_cursor_image(cursor), cursor->width, cursor->height, 900, 500);
        free(cursor);
    }
}
BENCHMARK(BM_CursorImageAndDraw)->Unit(benchmark::kMicrosecond);

void BM_IdleCompare1080p(benchmark::State& state) {
    std::vector<uint8_t> a(1920 * 1080 * 4, 7), b(1920 * 1080 * 4, 7);
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_IdleCompare1080p)->Unit(benchmark::kMicrosecond);

// The whole frame as the capture queue does it: grab, our windows painted
// over (looked up twice), pointer, comparison, hand-over. No pacing.
void BM_CaptureFrame1080p(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    Desktop desktop;
    X11ScreenService service;
    auto capturer = service.makeCapturer();
    ScreenCaptureSettings settings;
    settings.frameInterval = 1e-6;
    std::mutex mutex;
    std::condition_variable arrived;
    uint64_t frames = 0;
    SerialQueue queue("tessam.capture");
    capturer->start(0, settings, queue,
                    [&](const ScreenFrame&) {
                        std::lock_guard lock(mutex);
                        ++frames;
                        arrived.notify_all();
                    },
                    {});
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        const uint64_t seen = frames;
        arrived.wait(lock, [&] { return frames > seen; });
    }
    capturer->stop();
}
BENCHMARK(BM_CaptureFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScheduledMixerRender10ms(benchmark::State& state) {
    ScheduledMixer mixer;
    std::vector<float> out(480 * 2);
    for (auto _ : state) {
        mixer.schedule(0, mixer.rendered(), std::vector<float>(480 * 2, 0.25f));
        mixer.schedule(1, mixer.rendered() + 100, std::vector<float>(480 * 2, 0.25f));
        mixer.render(out.data(), 480);
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BM_ScheduledMixerRender10ms);

void BM_TimelineMixerThreePrograms10ms(benchmark::State& state) {
    TimelineMixer mixer;
    const std::vector<float> chunk(480 * 2, 0.1f);
    double t = 1000;
    for (auto _ : state) {
        for (uint32_t program = 0; program < 3; ++program) mixer.add(program, chunk.data(), 480, t, t + 0.01);
        benchmark::DoNotOptimize(mixer.drain(t + 0.01));
        t += 0.01;
    }
}
BENCHMARK(BM_TimelineMixerThreePrograms10ms);

}  // namespace
}  // namespace tessam
