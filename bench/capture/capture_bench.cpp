// Costs of taking one 1920×1080 frame on X11, piece by piece and whole, the
// CPU time of a running capture, and of the sound mixers per 10 ms. Needs an
// X display of 1920×1080 (run inside scripts/with-test-services, or on an
// Xvfb of its own). Pin it, with the server, to two cores:
//   taskset -c 4,5 bench_capture
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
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

// Twenty windows of other programs and two of ours, as a busy desktop has,
// over a window that fills the screen. `change` repaints part of the screen
// with a new colour and waits until the server has drawn it.
class Desktop {
public:
    Desktop() {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const char name[] = "_NET_WM_PID";
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
        background_ = window(screen, {0, 0, 1920, 1080}, 0x203040);
        for (int i = 0; i < 22; ++i) {
            const xcb_window_t w = window(screen, {int16_t(40 * i), int16_t(30 * i), 400, 300}, uint32_t(0x102030 * (i + 1)));
            const uint32_t pid = i % 11 == 5 ? uint32_t(getpid()) : uint32_t(100000 + i);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
            xcb_map_window(c_, w);
            if (i == 21) top_ = w;
        }
        free(atom);
        gc_ = xcb_generate_id(c_);
        xcb_create_gc(c_, gc_, screen->root, 0, nullptr);
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~Desktop() { xcb_disconnect(c_); }

    enum class Change { none, small, full };

    void change(Change what) {
        if (what == Change::none) return;
        const uint32_t colour = 0x010203 * (++step_ % 64);
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &colour);
        // A line of text being typed, or a video over the whole screen.
        const xcb_rectangle_t rect = what == Change::small ? xcb_rectangle_t{20, 20, 120, 16} : xcb_rectangle_t{0, 0, 1920, 1080};
        xcb_poly_fill_rectangle(c_, what == Change::small ? top_ : background_, gc_, 1, &rect);
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    // The topmost window, a little further each time, acknowledged by the server.
    void moveTop() {
        const uint32_t position[] = {uint32_t(840 + ++step_ % 64), 630};
        xcb_configure_window(c_, top_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    xcb_window_t window(const xcb_screen_t* screen, xcb_rectangle_t r, uint32_t colour) {
        const xcb_window_t w = xcb_generate_id(c_);
        const uint32_t values[] = {colour, 1u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen->root, r.x, r.y, r.width, r.height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        xcb_map_window(c_, w);
        return w;
    }

    xcb_connection_t* c_;
    xcb_window_t background_ = 0;
    xcb_window_t top_ = 0;
    xcb_gcontext_t gc_ = 0;
    uint32_t step_ = 0;
};

// The change a capture bench measures, its first argument; none without a display.
std::optional<Desktop::Change> changeToMeasure(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY");
        return std::nullopt;
    }
    const auto change = Desktop::Change(state.range(0));
    const char* labels[] = {"still", "small change each frame", "whole screen changes each frame"};
    state.SetLabel(labels[state.range(0)]);
    return change;
}

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double wallSeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A capturer on $DISPLAY that counts its frames and, after each, changes the
// desktop as asked, so that the next frame has something new to take. The
// time spent changing is kept apart: it is not the capture's.
class CountingCapture {
public:
    CountingCapture(Desktop& desktop, Desktop::Change change, double frameInterval) : capturer_(service_.makeCapturer()) {
        ScreenCaptureSettings settings;
        settings.frameInterval = frameInterval;
        capturer_->start(0, settings, queue_,
                         [this, &desktop, change](const ScreenFrame& frame) {
                             const double wall0 = wallSeconds(), cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                             desktop.change(change);
                             std::lock_guard lock(mutex_);
                             changing_.wall += wallSeconds() - wall0;
                             changing_.cpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
                             ++frames_;
                             idle_ += frame.status == ScreenFrameStatus::idle;
                             arrived_.notify_all();
                         },
                         {});
    }
    ~CountingCapture() { capturer_->stop(); }

    void waitForNext() {
        std::unique_lock lock(mutex_);
        const uint64_t seen = frames_;
        arrived_.wait(lock, [&] { return frames_ > seen; });
    }
    struct Totals {
        uint64_t frames = 0;
        uint64_t idle = 0;
        double changingWall = 0;
        double changingCpu = 0;
    };
    Totals totals() {
        std::lock_guard lock(mutex_);
        return {frames_, idle_, changing_.wall, changing_.cpu};
    }

private:
    X11ScreenService service_;
    std::shared_ptr<ScreenCapturer> capturer_;
    SerialQueue queue_{"tessam.capture"};
    std::mutex mutex_;
    std::condition_variable arrived_;
    uint64_t frames_ = 0;
    uint64_t idle_ = 0;
    struct {
        double wall = 0;
        double cpu = 0;
    } changing_;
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

// Per frame: the round trip the frame makes anyway (here a bare one), then
// the lookup, with the desktop still or a window of another program moving.
void BM_FindOwnWindows(benchmark::State& state) {
    auto connection = openDisplay(state);
    if (!connection) return;
    const bool moving = state.range(0) != 0;
    state.SetLabel(moving ? "a window moves each frame" : "still");
    Desktop desktop;
    OwnWindowFinder finder(connection);
    xcb_connection_t* c = connection->raw();
    size_t rects = 0;
    for (auto _ : state) {
        if (moving) desktop.moveTop();
        const auto cookie = xcb_get_input_focus(c);
        free(xcb_get_input_focus_reply(c, cookie, nullptr));
        rects = finder.find(uint32_t(getpid()), {}, cookie.sequence).rects().size();
    }
    state.counters["rects"] = double(rects);
}
BENCHMARK(BM_FindOwnWindows)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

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
// over, pointer, idle check, hand-over. No pacing; the time the callback
// spends changing the desktop is left out.
void BM_CaptureFrame1080p(benchmark::State& state) {
    const auto change = changeToMeasure(state);
    if (!change) return;
    Desktop desktop;
    CountingCapture capture(desktop, *change, 1e-6);
    capture.waitForNext();
    const auto first = capture.totals();
    for (auto _ : state) {
        const auto before = capture.totals();
        const double wall0 = wallSeconds();
        capture.waitForNext();
        const auto after = capture.totals();
        state.SetIterationTime(wallSeconds() - wall0 - (after.changingWall - before.changingWall));
    }
    const auto last = capture.totals();
    state.counters["idle_share"] = double(last.idle - first.idle) / double(std::max<uint64_t>(1, last.frames - first.frames));
}
BENCHMARK(BM_CaptureFrame1080p)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime();

// A running capture at its usual 25 frames a second: CPU time of the process
// per second of capture, less the callback's changing of the desktop.
void BM_CaptureCpu(benchmark::State& state) {
    const auto change = changeToMeasure(state);
    if (!change) return;
    Desktop desktop;
    for (auto _ : state) {
        CountingCapture capture(desktop, *change, 1.0 / 25.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto first = capture.totals();
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = wallSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double wall = wallSeconds() - wall0;
        const auto last = capture.totals();
        const double frames = double(std::max<uint64_t>(1, last.frames - first.frames));
        state.SetIterationTime(wall);
        state.counters["cpu_ms_per_s"] = (cpu - (last.changingCpu - first.changingCpu)) / wall * 1000;
        state.counters["fps"] = frames / wall;
        state.counters["idle_share"] = double(last.idle - first.idle) / frames;
    }
}
BENCHMARK(BM_CaptureCpu)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
