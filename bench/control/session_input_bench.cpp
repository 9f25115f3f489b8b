// Remote control inside a running share: the time from the guest
// controller's sendInput() to the event reaching a window on the host's X
// server. Two controllers in one process over a LAN link on 127.0.0.1; the
// host shares its own Xvfb, where a moving picture keeps video flowing to the
// guest, which decodes it, while the inputs travel. The host applies them
// with its real injector (XTEST). Another client of the server notes when
// each event arrives. About 100 inputs a second, as a guest's pointer sends.
//
// Counters: median and 99th percentile in ms, the inputs measured, and the
// video packets the guest received meanwhile.
#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "platform/pulse/pulse_audio_player.h"
#include "platform/x11/remote_controller.h"
#include "platform/x11/x11_screen_service.h"
#include "recording/session_recorder.h"
#include "support/pattern_screen.h"
#include "support/private_pulse_server.h"
#include "support/private_x_server.h"
#include "support/two_computers.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;
using Action = RemoteInput::Action;
using Clock = std::chrono::steady_clock;

// A small window of another program, at the top left and above the picture,
// with the keyboard focus; its own thread notes when each pointer or key
// event arrives and wakes the main queue.
class EventWitness {
public:
    EventWitness(const std::string& display, std::shared_ptr<MainQueue> wake) : wake_(std::move(wake)) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) throw std::runtime_error("the witness cannot connect to " + display);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t window = xcb_generate_id(c_);
        const std::uint32_t values[] = {
            0x404040, 1, XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 480, 270, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, window);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        thread_ = std::thread([this] { run(); });
    }
    ~EventWitness() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }

    std::uint64_t count() const { return count_; }
    Clock::time_point last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    void run() {
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        while (!stop_) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const auto at = Clock::now();
                const auto type = event->response_type & 0x7f;
                std::free(event);
                if (type != XCB_MOTION_NOTIFY && type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) continue;
                {
                    std::lock_guard lock(mutex_);
                    last_ = at;
                }
                ++count_;
                wake_->post([] {});
            }
            poll(&fd, 1, 20);
        }
    }

    xcb_connection_t* c_;
    std::shared_ptr<MainQueue> wake_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> count_{0};
    std::mutex mutex_;
    Clock::time_point last_;
    std::thread thread_;
};

// The video packets the guest receives.
class VideoCount final : public SessionRecorder {
public:
    void ingest(const Packet& packet, Lane) override {
        if (packet.kind == PacketKind::video) ++packets;
    }
    void finish(Finished done) override { done("", true); }
    std::atomic<std::uint64_t> packets{0};
};

// Draws one step of the picture every 40 ms until it goes.
class Animation {
public:
    explicit Animation(test::PatternScreen& screen) {
        thread_ = std::thread([this, &screen] {
            for (int n = 1; !stop_; ++n) {
                screen.show(n);
                std::this_thread::sleep_for(40ms);
            }
        });
    }
    ~Animation() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

// Sends `count` inputs, `next(i)` each, one at a time, with a pause after
// each; every one must bring one event to the witness.
void measure(benchmark::State& state, int count, const std::function<RemoteInput(int, const std::string&)>& next) {
    test::PrivateXServer x;
    test::PrivatePulseServer pulse;
    test::PatternScreen picture(x.displayName());
    test::TwoComputers computers(std::make_shared<X11ScreenService>(x.displayName()), pulse.server());
    auto& host = computers.host;
    auto& guest = computers.guest;
    guest.realReceivers = [server = pulse.server()] {
        return test::TwoComputers::playout(
            [server]() -> std::shared_ptr<AudioPlayer> { return PulseAudioPlayer::create({}, server); });
    };
    auto services = host.services();
    services.injector = RemoteController::forDisplay(x.displayName(), host.queue);
    host.tessam = Tessam::create(std::move(services));
    guest.start();
    auto& h = *host.tessam;
    auto& g = *guest.tessam;
    if (!host.waitFor([&] { return h.available() && g.available(); }, 30)) {
        state.SkipWithError("the controllers do not listen");
        return;
    }
    g.setTarget(h.shareText());
    g.call();
    if (!host.waitFor([&] { return h.requestPending(); }, 10)) {
        state.SkipWithError("the call does not arrive");
        return;
    }
    auto video = std::make_shared<VideoCount>();
    g.recordingTap().set(video);
    h.accept();
    if (!host.waitFor([&] { return h.activeQuality().has_value() && g.connected(); }, 20)) {
        state.SkipWithError("the share does not start");
        return;
    }
    EventWitness witness(x.displayName(), host.queue);
    g.requestControl();
    host.waitFor([&] { return h.controlRequested(); }, 10);
    h.grantControl();
    if (!host.waitFor([&] { return !g.controlEpoch().isEmpty(); }, 10)) {
        state.SkipWithError("no grant");
        return;
    }
    const std::string epoch = g.controlEpoch().toStdString();

    Animation animation(picture);
    host.waitFor([] { return false; }, 1.0);  // past the first pictures
    const std::uint64_t video0 = video->packets;
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            const auto seen = witness.count();
            const auto start = Clock::now();
            g.sendInput(next(i, epoch));
            if (!host.waitFor([&] { return witness.count() > seen; }, 2)) {
                state.SkipWithError("an input did not land");
                return;
            }
            samples.push_back(std::chrono::duration<double>(witness.last() - start).count());
            host.waitFor([] { return false; }, 0.008);  // the share goes on between inputs
        }
        state.SetIterationTime(percentile(samples, 0.5));
    }
    state.counters["median_ms"] = percentile(samples, 0.5) * 1000;
    state.counters["p99_ms"] = percentile(samples, 0.99) * 1000;
    state.counters["max_ms"] = percentile(samples, 1.0) * 1000;
    state.counters["inputs"] = double(samples.size());
    state.counters["video_packets"] = double(video->packets - video0);
    if (!h.connected()) state.SkipWithError("the session ended");
    g.disconnect(QStringLiteral("Sesión detenida."));
    host.waitFor([&] { return !h.active(); }, 10);
}

void BM_MoveToMotionEvent(benchmark::State& state) {
    measure(state, 1000, [](int i, const std::string& epoch) {
        // Inside the witness's window, to and fro.
        const double x = i % 2 ? 0.05 : 0.1;
        return RemoteInput{epoch, Action::move, x, 0.1, 0, 0, 0};
    });
}
BENCHMARK(BM_MoveToMotionEvent)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KeyToKeyEvent(benchmark::State& state) {
    constexpr std::uint16_t keyA = 0x00;
    measure(state, 1000, [](int i, const std::string& epoch) {
        return RemoteInput{epoch, i % 2 ? Action::keyUp : Action::keyDown, 0, 0, keyA, 0, 0};
    });
}
BENCHMARK(BM_KeyToKeyEvent)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessam
