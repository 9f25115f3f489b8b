/*
 * Runs two SCTP associations against each other in one process and checks what comes out: whole
 * messages up to the size limit, no mixing under loss, stream resets and the end of the peer. The
 * pair creates and drives both transports on the shared network thread, and their events write
 * into one observed record. The test thread sends through that thread, waits until the record
 * meets a condition, then examines copies of it. Each test waits for both sides to connect before
 * it does anything else.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "rtc/patterned.h"
#include "rtc/network_thread.h"
#include "rtc/loop_wire.h"
#include "rtc/observed.h"
#include "rtc/session_description.h"
#include "rtc/sctp_transport.h"

namespace tessam::rtc {
namespace {

using namespace std::chrono_literals;
using Policy = ChannelReliability::Policy;

struct Received {
    std::uint16_t stream;
    std::uint32_t ppid;
    Bytes bytes;
};

struct Side {
    bool connected = false;
    bool failed = false;
    std::vector<Received> messages;
    std::vector<std::uint16_t> resets;
};

// Two associations on the network thread; each packet reaches the other
// side in a later turn of the loop. A share of the packets from a to b can
// be lost on the way.
class SctpPair {
    struct Both {
        Side a, b;
    };

public:
    explicit SctpPair(double lossFromA = 0) : loss_(lossFromA) {
        NetworkThread::shared().run([&] {
            a_ = make(&Both::a, 0);
            b_ = make(&Both::b, 1);
            // All of this is one task on the network thread. Packets are handed over in later
            // turns of the loop, so both ends are attached and started before the first one moves.
            wire_.attach(0, a_.get());
            wire_.attach(1, b_.get());
            a_->start(SessionDescription::standardPacket);
            b_->start(SessionDescription::standardPacket);
        });
    }
    ~SctpPair() {
        NetworkThread::shared().run([&] {
            // Detached first, so the wire holds no pointer to a transport being freed. The event
            // lambdas capture this, and the transports go here, before the members they write to.
            wire_.detach();
            a_.reset();
            b_.reset();
        });
    }

    bool waitFor(const std::function<bool(const Side& a, const Side& b)>& condition, std::chrono::seconds limit = 20s) {
        return seen_.waitFor([&](const Both& both) { return condition(both.a, both.b); }, limit);
    }
    Side a() { return seen_.snapshot().a; }
    Side b() { return seen_.snapshot().b; }

    // Sends from a, retrying while SCTP is full.
    void sendFromA(std::uint16_t stream, const Bytes& message, ChannelReliability reliability = {}) {
        while (true) {
            // A local read straight after run(), which therefore must not return before the lambda
            // has finished.
            SctpTransport::SendResult result;
            NetworkThread::shared().run([&] { result = a_->send(stream, 53, message, reliability); });
            if (result != SctpTransport::SendResult::full) {
                EXPECT_EQ(result, SctpTransport::SendResult::sent);
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    std::int64_t heldByA() {
        std::int64_t held = 0;
        NetworkThread::shared().run([&] { held = a_->held(); });
        return held;
    }
    void resetFromA(std::uint16_t stream) {
        NetworkThread::shared().run([&] { a_->resetStream(stream); });
    }
    void closeB() {
        NetworkThread::shared().run([&] {
            wire_.attach(1, nullptr);
            b_.reset();
        });
    }

private:
    // The member pointer picks which half of the record the events write to, so one function
    // serves both ends.
    std::unique_ptr<SctpTransport> make(Side Both::*side, int end) {
        SctpTransport::Events events;
        std::function<bool()> drop;
        // Only end 0 with a loss above zero gets a drop function. With 0.05, a draw from 0 up to 1
        // falls below it about once in 20 packets; the fixed seed of random_ keeps the sequence of
        // draws the same.
        if (end == 0 && loss_ > 0) drop = [this] { return std::uniform_real_distribution<>(0, 1)(random_) < loss_; };
        events.send = wire_.sender(end, drop);
        events.connected = [this, side] { seen_.change([&](Both& b) { (b.*side).connected = true; }); };
        events.received = [this, side](std::uint16_t stream, std::uint32_t ppid, Bytes message) {
            seen_.change([&](Both& b) { (b.*side).messages.push_back({stream, ppid, std::move(message)}); });
        };
        events.streamReset = [this, side](std::uint16_t stream) {
            seen_.change([&](Both& b) { (b.*side).resets.push_back(stream); });
        };
        events.failed = [this, side] { seen_.change([&](Both& b) { (b.*side).failed = true; }); };
        auto transport = SctpTransport::create(SctpTransport::port, std::move(events));
        EXPECT_TRUE(transport);
        return transport;
    }

    double loss_;
    std::mt19937 random_{7};
    test::LoopWire<SctpTransport> wire_;
    std::unique_ptr<SctpTransport> a_, b_;
    test::Observed<Both> seen_;
};

TEST(SctpTransport, MessagesArriveWholeUpToTheLargestAndLargerOnesNotAtAll) {
    SctpPair pair;
    ASSERT_TRUE(pair.waitFor([](const Side& a, const Side& b) { return a.connected && b.connected; }));
    // 2'000'014 is the one size past the limit: send still has to report it as sent, yet it must
    // not arrive. The 7 bytes after it show that the stream goes on.
    const std::vector<std::size_t> sizes = {1, 65'537, 1'500'013, 2'000'013, 2'000'014, 7};
    for (std::size_t i = 0; i < sizes.size(); ++i) pair.sendFromA(1, test::patternedBytes(sizes[i], std::uint32_t(i)));
    ASSERT_TRUE(pair.waitFor([](const Side&, const Side& b) { return b.messages.size() >= 5; }));
    auto b = pair.b();
    ASSERT_EQ(b.messages.size(), 5u);
    // Counts arrivals only, so it falls behind i after the skipped size: the last message has i =
    // 5 and pattern 5 but is messages[4].
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] > SctpTransport::largestMessage) continue;
        EXPECT_EQ(b.messages[at].stream, 1);
        EXPECT_EQ(b.messages[at].ppid, 53u);
        EXPECT_TRUE(b.messages[at].bytes == test::patternedBytes(sizes[i], std::uint32_t(i))) << sizes[i];
        ++at;
    }
    // Everything acknowledged: SCTP holds nothing any more.
    EXPECT_TRUE(pair.waitFor([&](const Side&, const Side&) { return pair.heldByA() == 0; }, 5s));
    EXPECT_FALSE(pair.a().failed || pair.b().failed);
}

TEST(SctpTransport, LossNeverTearsOrMixesMessages) {
    SctpPair pair(0.05);
    ASSERT_TRUE(pair.waitFor([](const Side& a, const Side& b) { return a.connected && b.connected; }));
    constexpr int count = 40;
    for (int i = 0; i < count; ++i) {
        pair.sendFromA(1, test::patternedBytes(30'000, std::uint32_t(i)));                                     // reliable, ordered
        pair.sendFromA(3, test::patternedBytes(20'000 + std::size_t(i), 1000u + i), {false, Policy::lifetime, 100});  // may be given up
    }
    ASSERT_TRUE(pair.waitFor(
        [](const Side&, const Side& b) {
            int reliable = 0;
            for (const auto& m : b.messages) reliable += m.stream == 1;
            return reliable == count;
        },
        60s));
    std::this_thread::sleep_for(300ms);  // late audio-like messages
    int reliable = 0;
    std::map<std::size_t, int> unreliableSeen;
    // The reference to messages keeps the temporary Side alive for the whole loop.
    for (const auto& m : pair.b().messages) {
        if (m.stream == 1) {
            // The count so far is also the expected pattern number, so a lost, repeated or swapped
            // message shows up here.
            EXPECT_TRUE(m.bytes == test::patternedBytes(30'000, std::uint32_t(reliable))) << "reliable message " << reliable;
            ++reliable;
        } else {
            ASSERT_EQ(m.stream, 3);
            ASSERT_GE(m.bytes.size(), 20'000u);
            // The size tells which message this is, since some may be missing: 20'017 bytes gives
            // i = 17 and so pattern 1017.
            auto i = m.bytes.size() - 20'000;
            ASSERT_LT(i, std::size_t(count));
            EXPECT_TRUE(m.bytes == test::patternedBytes(20'000 + i, 1000u + std::uint32_t(i))) << "unreliable message " << i;
            // Any of these may be missing, but none may come twice.
            EXPECT_EQ(++unreliableSeen[i], 1);
        }
    }
    EXPECT_EQ(reliable, count);
}

TEST(SctpTransport, AStreamResetReachesThePeer) {
    SctpPair pair;
    ASSERT_TRUE(pair.waitFor([](const Side& a, const Side& b) { return a.connected && b.connected; }));
    pair.resetFromA(1);
    ASSERT_TRUE(pair.waitFor([](const Side&, const Side& b) { return !b.resets.empty(); }));
    EXPECT_EQ(pair.b().resets, std::vector<std::uint16_t>{1});
}

TEST(SctpTransport, ClosingOneSideEndsTheOther) {
    SctpPair pair;
    ASSERT_TRUE(pair.waitFor([](const Side& a, const Side& b) { return a.connected && b.connected; }));
    pair.closeB();
    EXPECT_TRUE(pair.waitFor([](const Side& a, const Side&) { return a.failed; }));
}

}  // namespace
}  // namespace tessam::rtc
