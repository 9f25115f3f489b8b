// The LAN link over loopback TLS: throughput of 1 MB video frames host to
// guest, the latency of one such frame on an idle link, and the latency of a
// control packet while video saturates the link.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>
#include <vector>

#include "base/manual_clock.h"
#include "base/secure_random.h"
#include "lan/lan_link.h"

namespace tessam {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t frameSize = 1'000'000;

// An H.264 keyframe payload as far as the send queue is concerned.
SharedBytes videoFrame() {
    Bytes payload(frameSize, 0x3C);
    payload[0] = 'U';
    payload[1] = 'L';
    payload[2] = 'V';
    payload[3] = '1';
    payload[4] = 1;
    return SharedBytes(std::move(payload));
}

// One approved host and guest on 127.0.0.1, kept for every benchmark.
class Session {
public:
    // Built on the first call and reused afterwards, so the link is set up once. A failed set-up
    // is kept too: ready() then stays false and every benchmark skips with an error.
    static Session& shared() {
        static Session session;
        return session;
    }

    bool ready() const { return ready_; }

    // Each frame has the same payload and timestamp 0, so arrivals can only be counted, not told
    // apart.
    void sendVideo() { host_->send(Packet(PacketKind::video, 0, frame_)); }
    void sendControl() { host_->send(Packet(PacketKind::controlGranted, 0, SharedBytes::fromText("epoch"))); }

    std::uint64_t videoReceived() const { return video_.load(); }
    std::uint64_t controlReceived() const { return control_.load(); }
    Clock::time_point lastControlAt() const { return lastControl_.load(); }
    bool closed() const { return closed_.load(); }

    // Waits until at least `count` frames arrived.
    bool waitVideo(std::uint64_t count) {
        // The count is a running total since the session began, not per benchmark. The result is
        // false after ten seconds without enough frames, and also when either end has closed, even
        // if the count was reached.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return video_ >= count || closed_; }) &&
               !closed_;
    }
    bool waitControl(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return control_ >= count || closed_; }) &&
               !closed_;
    }

private:
    // Blocks until the guest is approved, an end closes or a wait runs out. Each of the failing
    // ways out leaves ready_ false.
    Session() : frame_(videoFrame()) {
        auto secure = SecureRandom::key();
        Bytes key(secure->begin(), secure->end());
        LANLinkEnvironment hostEnvironment;
        LANLinkEnvironment guestEnvironment;
        // The receiver's limit of 800 packets a second would stop a stream of
        // more than 800 MB/s; its clock moves 2 ms per frame so the limit
        // counts stream time, not the benchmark's pace.
        guestEnvironment.clock = guestClock_;
        host_ = LANLink::create(LANLink::Role::host, key, "Anfitrión", std::nullopt, "123456789012", LANLinkKind::session,
                                hostEnvironment);
        guest_ = LANLink::create(LANLink::Role::guest, key, "Invitado", std::nullopt, "", LANLinkKind::session, guestEnvironment);

        std::promise<std::uint16_t> listening;
        auto port = listening.get_future();
        host_->onListening = [&listening](std::uint16_t p) { listening.set_value(p); };
        // The host holds this callback, so a shared pointer captured in it would keep the host
        // alive through itself.
        std::weak_ptr<LANLink> weakHost = host_;
        host_->onRequest = [weakHost](const std::string&) {
            if (auto host = weakHost.lock()) host->approve();
        };
        guest_->onApproved = [this] { notify([this] { approved_ = true; }); };
        guest_->onPacket = [this](const Packet& packet) {
            if (packet.kind == PacketKind::video) {
                // 2 ms per frame is 500 frames per second of the guest's clock, below the limit of
                // 800. The clock moves before the frame is counted, because the count is what lets
                // a waiting sender go on.
                guestClock_->advance(0.002);
                notify([this] { ++video_; });
            } else if (packet.kind == PacketKind::controlGranted) {
                // Stamped before the count goes up, so whoever wakes on the new count finds the
                // arrival time of that packet already stored.
                lastControl_ = Clock::now();
                notify([this] { ++control_; });
            }
        };
        auto closed = [this](const std::string&) { notify([this] { closed_ = true; }); };
        host_->onClosedReason = closed;
        guest_->onClosedReason = closed;
        host_->listen(0);
        if (port.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return;
        guest_->connect("127.0.0.1", port.get());
        std::unique_lock lock(mutex_);
        // A close also ends the wait, so a refused or broken connection need not use up the ten
        // seconds; it counts as failure even if approval came first.
        ready_ = changed_.wait_for(lock, std::chrono::seconds(10), [&] { return approved_ || closed_; }) && !closed_;
    }

    // The change is made under the mutex even for the atomic members. Otherwise it could fall
    // between a waiter's check and its going to sleep, and the wake-up would be lost until the
    // timeout.
    template <typename F>
    void notify(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    std::shared_ptr<ManualClock> guestClock_ = std::make_shared<ManualClock>();
    SharedBytes frame_;
    std::shared_ptr<LANLink> host_;
    std::shared_ptr<LANLink> guest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool approved_ = false;
    bool ready_ = false;
    // Atomic because the accessors read these without taking the mutex.
    std::atomic<std::uint64_t> video_{0};
    std::atomic<std::uint64_t> control_{0};
    std::atomic<bool> closed_{false};
    std::atomic<Clock::time_point> lastControl_{};
};

// At most three frames wait at once: the send queue keeps four H.264 frames
// and would flush them at the fifth, which a throughput figure must not hide.
constexpr std::uint64_t window = 3;

void BM_VideoThroughput(benchmark::State& state) {
    auto& session = Session::shared();
    if (!session.ready()) {
        state.SkipWithError("the loopback session did not come up");
        return;
    }
    // Starts from the session's total, since earlier benchmarks and earlier runs of this one have
    // already moved it.
    std::uint64_t sent = session.videoReceived();
    const std::uint64_t first = sent;
    for (auto _ : state) {
        // With 12 sent, this waits for 10 received, so after the next send at most 13 - 10 = 3 are
        // under way. The comparison keeps the unsigned subtraction from wrapping while the total
        // is below three.
        if (!session.waitVideo(sent + 1 > window ? sent + 1 - window : 0)) {
            state.SkipWithError("the session ended");
            return;
        }
        session.sendVideo();
        ++sent;
    }
    // Waits for the last frames, so the bytes reported have all arrived and none are left over for
    // the next benchmark.
    if (!session.waitVideo(sent)) state.SkipWithError("the session ended");
    state.SetBytesProcessed(static_cast<std::int64_t>((sent - first) * frameSize));
}
// The thread mostly waits here, so its CPU time would say little about throughput.
BENCHMARK(BM_VideoThroughput)->UseRealTime()->MinTime(2.0);

void BM_VideoFrameLatencyIdle(benchmark::State& state) {
    auto& session = Session::shared();
    if (!session.ready()) {
        state.SkipWithError("the loopback session did not come up");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        // One more than the present total is this frame only while nothing else is under way; a
        // late earlier frame would end the wait too soon.
        const auto target = session.videoReceived() + 1;
        const auto start = Clock::now();
        session.sendVideo();
        if (!session.waitVideo(target)) {
            state.SkipWithError("the session ended");
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    std::sort(samples.begin(), samples.end());
    // With 300 samples these are the sorted entries 150 and 297.
    state.counters["p50_ms"] = samples[samples.size() / 2] * 1e3;
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100] * 1e3;
}
BENCHMARK(BM_VideoFrameLatencyIdle)->UseManualTime()->Iterations(300);

// A control packet sent while video frames keep the link busy.
void BM_ControlLatencyUnderVideo(benchmark::State& state) {
    auto& session = Session::shared();
    if (!session.ready()) {
        state.SkipWithError("the loopback session did not come up");
        return;
    }
    std::atomic<bool> running{true};
    std::thread video([&] {
        std::uint64_t sent = session.videoReceived();
        while (running) {
            if (!session.waitVideo(sent + 1 > window ? sent + 1 - window : 0)) return;
            session.sendVideo();
            ++sent;
        }
    });
    // Lets the video stream build up before the first sample.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> samples;
    const auto videoBefore = session.videoReceived();
    for (auto _ : state) {
        const auto target = session.controlReceived() + 1;
        const auto start = Clock::now();
        session.sendControl();
        if (!session.waitControl(target)) {
            state.SkipWithError("the session ended");
            // Leaves the loop rather than the function: the video thread uses locals by reference
            // and must be joined before they go.
            break;
        }
        // Ends at the arrival stamp, so this thread's own wake-up is not counted, unlike in the
        // idle frame latency.
        const double seconds = std::chrono::duration<double>(session.lastControlAt() - start).count();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
        // Comes after the sample is taken, so the pause spaces out the control packets without
        // adding to their latency.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Read before the video thread is stopped, so it covers just the sampling stretch, pauses
    // included.
    const auto videoDuring = session.videoReceived() - videoBefore;
    running = false;
    video.join();
    // Empty when the very first control packet failed to arrive; the indexing below needs at least
    // one sample.
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2] * 1e3;
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100] * 1e3;
    state.counters["max_ms"] = samples.back() * 1e3;
    state.counters["video_frames"] = static_cast<double>(videoDuring);
}
BENCHMARK(BM_ControlLatencyUnderVideo)->UseManualTime()->Iterations(300);

}  // namespace
}  // namespace tessam
