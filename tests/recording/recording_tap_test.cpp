/*
 * Checks that the tap hands packets to whichever recorder is attached at that moment, and to
 * nobody when none is. A recorder that merely counts takes the place of a real one, first on a
 * single thread and then with three feeding threads while the main thread keeps swapping it. The
 * last test pins the text form of the lanes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "recording/recording_tap.h"

namespace tessam {
namespace {

class CountingRecorder final : public SessionRecorder {
public:
    // Called from several feeder threads at once in the swapping test, which is why both counters
    // are atomic.
    void ingest(const Packet& packet, Lane lane) override {
        ++count;
        if (lane == Lane::remoteVoice && packet.kind == PacketKind::voice) ++remoteVoice;
    }
    void finish(Finished done) override { done("", true); }
    std::atomic<int> count = 0;
    std::atomic<int> remoteVoice = 0;
};

TEST(RecordingTap, FeedsOnlyTheAttachedRecorder) {
    RecordingTap tap;
    Packet voice(PacketKind::voice, 1.0, Bytes(8, 0));
    tap.ingest(voice, SessionRecorder::Lane::remoteVoice);  // nobody attached: nothing happens

    auto recorder = std::make_shared<CountingRecorder>();
    tap.set(recorder);
    EXPECT_EQ(tap.recorder(), recorder);
    tap.ingest(voice, SessionRecorder::Lane::remoteVoice);
    // Counts toward `count` but not `remoteVoice`. Of the four packets fed, the first and last
    // find no recorder, which leaves the totals of 2 and 1 checked below.
    tap.ingest(Packet(PacketKind::video), SessionRecorder::Lane::screen);
    tap.set(nullptr);
    tap.ingest(voice, SessionRecorder::Lane::remoteVoice);
    EXPECT_EQ(recorder->count, 2);
    EXPECT_EQ(recorder->remoteVoice, 1);
}

TEST(RecordingTap, ThreadsFeedWhileTheRecorderIsSwapped) {
    RecordingTap tap;
    auto first = std::make_shared<CountingRecorder>();
    auto second = std::make_shared<CountingRecorder>();
    std::atomic<bool> stop = false;
    std::vector<std::thread> feeders;
    const SessionRecorder::Lane lanes[] = {SessionRecorder::Lane::screen, SessionRecorder::Lane::localVoice,
                                           SessionRecorder::Lane::remoteVoice};
    std::atomic<int> fed = 0;
    for (auto lane : lanes) {
        // `lane` is captured by value because the loop variable is gone before the thread ends.
        // The rest is captured by reference and stays alive until the joins.
        feeders.emplace_back([&, lane] {
            Packet packet(PacketKind::voice, 0, Bytes(8, 0));
            while (!stop) {
                tap.ingest(packet, lane);
                ++fed;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        tap.set(i % 3 == 0 ? first : i % 3 == 1 ? second : nullptr);
    }
    // The loop ends on i = 1999, which attaches `second`, so `first` has to be put back or the
    // wait for its 100 packets might never end.
    tap.set(first);
    while (first->count < 100) std::this_thread::yield();
    stop = true;
    for (auto& feeder : feeders) feeder.join();
    // Compared only after the joins, because a feeder raises `fed` after `ingest` returns and the
    // counts could briefly be ahead. Packets fed while nobody was attached make the sum smaller
    // than `fed`.
    EXPECT_LE(first->count + second->count, fed.load());
    EXPECT_GE(first->count, 100);
}

TEST(RecordingTap, LaneRawValues) {
    EXPECT_EQ(rawValue(SessionRecorder::Lane::screen), "screen");
    EXPECT_EQ(rawValue(SessionRecorder::Lane::localVoice), "localVoice");
    EXPECT_EQ(rawValue(SessionRecorder::Lane::remoteVoice), "remoteVoice");
}

}  // namespace
}  // namespace tessam
