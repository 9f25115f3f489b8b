// A data channel between two peers of one process over loopback (ICE, DTLS,
// SCTP): throughput of 1 MB messages on one reliable lane, paced the way the
// internet link paces it, and the one-way latency of a small message on a
// lane that also carries such bulk.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "rtc/rtc_peer.h"
#include "rtc/test_options.h"

namespace tessam {
namespace {

using Clock = std::chrono::steady_clock;
// The receiver tells bulk from small messages by size alone, so these two sizes must differ.
constexpr std::size_t bulkSize = 1'000'000;
constexpr std::size_t smallSize = 64;
constexpr std::int64_t laneLimit = 262'144;  // what the internet link allows buffered on a lane

SharedBytes filled(std::size_t size, std::uint8_t value) { return SharedBytes(Bytes(size, value)); }

// One offerer and answerer of the video lane, kept for every benchmark.
class Session {
public:
    // Connected on first use, which can block for up to 20 seconds, and then kept until the
    // process ends. Its totals therefore carry over from one benchmark to the next.
    static Session& shared() {
        static Session session;
        return session;
    }

    bool ready() const { return ready_; }

    // Sends as the link does: while the lane buffers less than its limit,
    // otherwise after the buffer drained.
    bool sendPaced(const SharedBytes& message) {
        // Each refused attempt waits at most 5 ms, so it gives up after roughly 50 seconds of
        // waiting.
        for (int attempt = 0; attempt < 10'000; ++attempt) {
            // Read before sending: if the buffer drains between the refusal and the wait, the
            // count already differs and the wait returns at once.
            std::uint64_t lows = lows_;
            if (send(message)) return true;
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return lows_ != lows || failed_; });
            if (failed_) return false;
        }
        return false;
    }
    // Turns the callback into a return value. The promise lives on this stack, and get() holds the
    // function here until the callback has set it.
    bool send(const SharedBytes& message) {
        std::promise<bool> done;
        offerer_->send(message, "video", laneLimit, [&](bool ok) { done.set_value(ok); });
        return done.get_future().get();
    }

    std::uint64_t bulkReceived() const { return bulk_; }
    // The count is a total since the session began, so callers add to an earlier bulkReceived().
    bool waitBulk(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return bulk_ >= count || failed_; }) && !failed_;
    }
    // Latencies of small messages, in seconds, since the last call.
    std::vector<double> takeLatencies() {
        std::lock_guard lock(mutex_);
        return std::exchange(latencies_, {});
    }
    // Counts from the last takeLatencies(), which empties the list.
    bool waitSmall(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return latencies_.size() >= count || failed_; }) &&
               !failed_;
    }

private:
    Session() {
        // Process-wide, so it is set before the peers are created.
        rtc::TestOptions::process().localAddresses = {"127.0.0.1"};
        offerer_ = RTCPeer::create(true, RTCLane::video, {}, false);
        answerer_ = RTCPeer::create(false, RTCLane::video, {}, false);
        // Each peer's callback refers to the other peer. Shared pointers here would form a cycle
        // that keeps both alive.
        std::weak_ptr<RTCPeer> weakOfferer = offerer_, weakAnswerer = answerer_;
        offerer_->onDescription = [weakAnswerer](std::string sdp, std::string type) {
            if (auto a = weakAnswerer.lock()) a->setRemote(sdp, type);
        };
        answerer_->onDescription = [weakOfferer](std::string sdp, std::string type) {
            if (auto o = weakOfferer.lock()) o->setRemote(sdp, type);
        };
        // Both peers report here, so the lane counts as open at 2.
        auto open = [this](std::string) { notify([this] { ++opened_; }); };
        offerer_->onOpen = open;
        answerer_->onOpen = open;
        auto failed = [this](std::string) { notify([this] { failed_ = true; }); };
        offerer_->onFailure = failed;
        answerer_->onFailure = failed;
        offerer_->onBufferedLow = [this] { notify([this] { ++lows_; }); };
        answerer_->onMessage = [this](std::string, SharedBytes message) {
            if (message.size() == bulkSize) {
                notify([this] { ++bulk_; });
            } else if (message.size() == smallSize) {
                // Copied out because the payload need not be aligned for a 64-bit read. Sender and
                // receiver share one process and one clock: sent at 5,000,000,000 ns and received
                // at 5.002 s gives 0.002.
                std::int64_t sent = 0;
                std::memcpy(&sent, message.data(), sizeof sent);
                const double seconds =
                    std::chrono::duration<double>(Clock::now().time_since_epoch()).count() - double(sent) * 1e-9;
                notify([&] { latencies_.push_back(seconds); });
            }
        };
        // Started only after all callbacks are set, so no description or opening is missed.
        answerer_->start();
        offerer_->start();
        std::unique_lock lock(mutex_);
        // A timeout or a failure leaves ready_ false, and the benchmarks then skip with an error.
        ready_ = changed_.wait_for(lock, std::chrono::seconds(20), [&] { return opened_ == 2 || failed_; }) && !failed_;
    }

    template <typename F>
    void notify(F&& change) {
        {
            // The change is made under the lock, so a waiter cannot miss it between checking its
            // condition and going to sleep.
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    std::shared_ptr<RTCPeer> offerer_, answerer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    int opened_ = 0;
    bool failed_ = false;
    // Atomic because sendPaced() and bulkReceived() read these two without the mutex.
    std::atomic<std::uint64_t> lows_{0};
    std::atomic<std::uint64_t> bulk_{0};
    std::vector<double> latencies_;
};

// The send time sits in the first eight bytes. When sendPaced() has to retry, it resends the same
// stamp, so waiting for room on the lane counts as latency.
SharedBytes stampedSmall() {
    Bytes b(smallSize, 0x11);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    std::memcpy(b.data(), &now, sizeof now);
    return SharedBytes(std::move(b));
}

void BM_ReliableLaneThroughput(benchmark::State& state) {
    auto& session = Session::shared();
    if (!session.ready()) {
        state.SkipWithError("the loopback peers did not connect");
        return;
    }
    const auto message = filled(bulkSize, 0x3C);
    // The session may have carried bulk before, so counting starts from its present total.
    const std::uint64_t first = session.bulkReceived();
    std::uint64_t sent = first;
    for (auto _ : state) {
        if (!session.sendPaced(message)) {
            state.SkipWithError("the lane refused messages");
            return;
        }
        ++sent;
    }
    // The last messages may still be on their way when the loop ends; this wait is outside the
    // timed part.
    if (!session.waitBulk(sent)) state.SkipWithError("not everything arrived");
    state.SetBytesProcessed(static_cast<std::int64_t>((sent - first) * bulkSize));
}
BENCHMARK(BM_ReliableLaneThroughput)->UseRealTime()->MinTime(3.0);

void reportLatencies(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    // With 300 samples these are index 150 and, for the 99th percentile, index 297.
    state.counters["p50_ms"] = samples[samples.size() / 2] * 1e3;
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100] * 1e3;
    state.counters["max_ms"] = samples.back() * 1e3;
}

void BM_SmallMessageLatencyIdle(benchmark::State& state) {
    auto& session = Session::shared();
    if (!session.ready()) {
        state.SkipWithError("the loopback peers did not connect");
        return;
    }
    // Drops samples left by an earlier benchmark, so that the count for waitSmall() can start at
    // zero.
    session.takeLatencies();
    std::size_t count = 0;
    for (auto _ : state) {
        // The next message leaves only after this one arrived, so small messages never queue
        // behind each other.
        if (!session.sendPaced(stampedSmall()) || !session.waitSmall(++count)) {
            state.SkipWithError("the lane failed");
            return;
        }
    }
    reportLatencies(state, session.takeLatencies());
}
BENCHMARK(BM_SmallMessageLatencyIdle)->Iterations(300)->UseRealTime();

// Small messages on the lane while 1 MB messages keep it busy.
void BM_SmallMessageLatencyUnderBulk(benchmark::State& state) {
    auto& session = Session::shared();
    if (!session.ready()) {
        state.SkipWithError("the loopback peers did not connect");
        return;
    }
    std::atomic<bool> running{true};
    const auto message = filled(bulkSize, 0x3C);
    std::mutex sending;  // the bulk sender and the small sender take turns, like the link's pump
    const auto bulkBefore = session.bulkReceived();
    std::thread bulk([&] {
        while (running) {
            std::lock_guard lock(sending);
            if (!session.sendPaced(message)) return;
        }
    });
    // Gives the bulk sender time to fill the lane before the first sample.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session.takeLatencies();
    std::size_t count = 0;
    for (auto _ : state) {
        {
            std::lock_guard lock(sending);
            // Stamped after the turn is won, so waiting for the mutex is not measured, but the
            // bulk already queued on the lane is.
            if (!session.sendPaced(stampedSmall())) {
                state.SkipWithError("the lane failed");
                // Leaves the loop instead of returning, because the bulk thread still has to be
                // stopped and joined below.
                break;
            }
        }
        if (!session.waitSmall(++count)) {
            state.SkipWithError("the lane failed");
            break;
        }
        // Sleeps without holding the mutex, which gives the bulk sender its turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    running = false;
    bulk.join();
    // One bulk message is 1,000,000 bytes, so the number of messages is also the number of
    // megabytes.
    state.counters["bulk_MB"] = double(session.bulkReceived() - bulkBefore);
    reportLatencies(state, session.takeLatencies());
}
BENCHMARK(BM_SmallMessageLatencyUnderBulk)->Iterations(300)->UseRealTime();

}  // namespace
}  // namespace tessam
