// Two models wired back to back in one process: whole transfers, crossed
// offers, a cancel that meets the final move, and a full file system.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "model_rig.h"
#include "private_mounts.h"
#include "transfer/transfer_disk_pool.h"
#include "transfer/transfer_texts.h"

namespace tessam {
namespace {

using Phase = FileTransfers::Phase;
using test::ModelRig;

// Two computers: the sender `a` and the receiver `b` on one main queue and clock.
struct Pair {
    Pair() {
        a.connectTo(b);
        // Counts the chunks the sender has out at any time: sent, minus the
        // acknowledgements it has taken.
        auto sendChunk = a.model->send;
        a.model->send = [this, sendChunk](Packet packet) {
            if (packet.kind == PacketKind::fileChunk) mostInFlight = std::max(mostInFlight, ++chunks - acksTaken);
            if (packet.kind == PacketKind::fileComplete && holdComplete) {
                heldComplete = packet;
                return;
            }
            sendChunk(std::move(packet));
        };
        sendFromA = sendChunk;
        auto sendAck = b.model->send;
        b.model->send = [this, sendAck](Packet packet) {
            const bool ack = packet.kind == PacketKind::fileAck;
            sendAck(std::move(packet));
            if (ack) queue->post([this] { ++acksTaken; });  // right after the sender took it
        };
    }

    // `a` offers a file of `size` random bytes and `b` accepts it into its downloads.
    void offer(std::size_t size, const std::string& name = "datos.bin") {
        content = test::randomBytes(size, static_cast<unsigned>(size));
        test::writeFile(a.files / name, content);
        a.model->sendFile(a.files / name);
        ASSERT_TRUE(a.pumpUntil([&] { return b.model->hasIncoming(); }));
        b.model->acceptDownloads();
    }
    bool settled() const {
        return !a.model->busy() && !b.model->busy() && b.downloads.partials().empty();
    }
    bool waitSettled() {
        const bool done = a.pumpUntil([&] { return settled(); }, 60);
        a.pumpUntil([] { return false; }, 0.1);  // and whatever the last answers bring
        return done;
    }

    std::shared_ptr<PumpedMainQueue> queue = std::make_shared<PumpedMainQueue>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainTimer> timer = std::make_shared<ManualMainTimer>(clock);
    ModelRig a{0, queue, timer, clock};
    ModelRig b{0, queue, timer, clock};
    Bytes content;
    std::uint64_t chunks = 0;
    std::uint64_t acksTaken = 0;
    std::uint64_t mostInFlight = 0;
    // The sender's fileComplete, kept back until the test lets it go.
    bool holdComplete = false;
    std::optional<Packet> heldComplete;
    std::function<void(Packet)> sendFromA;
};

TEST(TransferPair, WholeFilesArriveVerified) {
    for (std::size_t size : {0u, 1u, 262'145u, 4'194'305u, 10'000'000u}) {
        Pair pair;
        pair.offer(size);
        ASSERT_TRUE(pair.waitSettled()) << size;
        EXPECT_TRUE(pair.a.model->completed()) << size;
        EXPECT_TRUE(pair.b.model->completed()) << size;
        EXPECT_EQ(pair.a.message(), TransferTexts::delivered);
        const auto folder = std::filesystem::path(pair.b.downloads.path()).filename().string();
        EXPECT_EQ(pair.b.message(), TransferTexts::savedIn + folder);
        EXPECT_EQ(pair.b.downloads.names(), std::vector<std::string>{"datos.bin"}) << size;
        EXPECT_EQ(test::readFile(pair.b.downloads / "datos.bin"), pair.content) << size;
        EXPECT_EQ(test::permissions(pair.b.downloads / "datos.bin"), 0600u);
        // Every chunk acknowledged once, and never more than 16 waiting for it.
        EXPECT_EQ(pair.chunks, (size + 262'143) / 262'144) << size;
        EXPECT_EQ(pair.b.count(PacketKind::fileAck), pair.chunks) << size;
        EXPECT_LE(pair.mostInFlight, 16u) << size;
    }
}

// Offers that cross never start two transfers: at least one is refused, and
// at most the other's offer is left waiting for its user.
TEST(TransferPair, CrossedOffersNeverStartTwoTransfers) {
    for (int round = 0; round < 5; ++round) {
        Pair pair;
        test::writeFile(pair.a.files / "de a.txt", test::bytesOf("a"));
        test::writeFile(pair.b.files / "de b.txt", test::bytesOf("b"));
        pair.a.model->sendFile(pair.a.files / "de a.txt");
        pair.b.model->sendFile(pair.b.files / "de b.txt");
        // Either both offers are refused, or one is refused and the other waits for its user.
        const auto still = [&](const test::ModelRig& side, const test::ModelRig& other) {
            return side.model->phase() == Phase::idle ||
                   (side.model->phase() == Phase::awaitingAcceptance && other.model->hasIncoming());
        };
        ASSERT_TRUE(pair.a.pumpUntil([&] {
            return (pair.a.message() == TransferTexts::notAccepted || pair.b.message() == TransferTexts::notAccepted) &&
                   still(pair.a, pair.b) && still(pair.b, pair.a);
        }));
        pair.a.pumpUntil([] { return false; }, 0.1);
        EXPECT_TRUE(still(pair.a, pair.b) && still(pair.b, pair.a));
        EXPECT_TRUE(pair.a.message() == TransferTexts::notAccepted || pair.b.message() == TransferTexts::notAccepted);
        EXPECT_FALSE(pair.a.model->hasIncoming() && pair.b.model->hasIncoming());
        if (pair.a.model->hasIncoming()) {
            EXPECT_EQ(pair.a.model->incomingName().toStdString(), "de b.txt");
        }
        if (pair.b.model->hasIncoming()) {
            EXPECT_EQ(pair.b.model->incomingName().toStdString(), "de a.txt");
        }
        EXPECT_EQ(pair.a.count(PacketKind::fileAccept) + pair.b.count(PacketKind::fileAccept), 0u);
    }
}

TEST(TransferPair, TheReceiverDeclines) {
    Pair pair;
    test::writeFile(pair.a.files / "x.txt", test::bytesOf("x"));
    pair.a.model->sendFile(pair.a.files / "x.txt");
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.b.model->hasIncoming(); }));
    pair.b.model->reject();
    ASSERT_TRUE(pair.waitSettled());
    EXPECT_EQ(pair.a.message(), TransferTexts::notAccepted);
    EXPECT_EQ(pair.b.message(), TransferTexts::cancelled);
    EXPECT_TRUE(pair.b.downloads.names().empty());
}

// ---------------------------------------------------------------- cancel against the final move

// Holds every thread of the disk pool, so queued disk work waits.
class DiskPoolHeld {
public:
    DiskPoolHeld() {
        auto released = release_.get_future().share();
        for (int i = 0; i < 2; ++i) {
            queues_.emplace_back("tessam.test.hold", TransferDiskPool::shared());
            queues_.back().post([released, started = started_] {
                ++*started;
                released.wait();
            });
        }
        while (*started_ < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~DiskPoolHeld() { release_.set_value(); }

private:
    std::promise<void> release_;
    std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
    std::vector<SerialQueue> queues_;
};

bool waitForFile(const std::string& path) {
    for (int i = 0; i < 10'000 && !test::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return test::exists(path);
}

// Runs the transfer up to the sender's fileComplete, which is kept back.
void runToTheEnd(Pair& pair) {
    pair.holdComplete = true;
    pair.offer(700'000);
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.heldComplete.has_value(); }));
    EXPECT_EQ(pair.a.model->phase(), Phase::verifying);
}

// The receiver takes the fileComplete and starts its final check and move.
void letTheMoveBegin(Pair& pair) {
    pair.sendFromA(*pair.heldComplete);
    pair.b.pump();
    ASSERT_EQ(pair.b.model->phase(), Phase::verifying);
}

// Both sides must tell the same story: a file in place and both completed,
// or no file, no partial file and neither completed.
void expectAgreement(Pair& pair, bool delivered) {
    ASSERT_TRUE(pair.waitSettled());
    const auto destination = pair.b.downloads / "datos.bin";
    EXPECT_EQ(test::exists(destination), delivered);
    EXPECT_EQ(pair.b.model->completed(), delivered);
    EXPECT_EQ(pair.a.model->completed(), delivered);
    EXPECT_EQ(pair.a.message() == TransferTexts::delivered, delivered) << pair.a.message();
    if (delivered) {
        EXPECT_EQ(test::readFile(destination), pair.content);
    }
    EXPECT_TRUE(pair.b.downloads.partials().empty());
}

TEST(TransferPair, ACancelBeforeTheMoveLeavesNothing) {
    Pair pair;
    runToTheEnd(pair);
    {
        DiskPoolHeld held;
        letTheMoveBegin(pair);  // the check waits for a disk thread
        EXPECT_TRUE(pair.b.model->cancel(true));
    }
    expectAgreement(pair, false);
    EXPECT_EQ(pair.a.message(), TransferTexts::peerCancelled);
}

TEST(TransferPair, ACancelAfterTheMoveEndsAsDelivered) {
    Pair pair;
    runToTheEnd(pair);
    letTheMoveBegin(pair);
    ASSERT_TRUE(waitForFile(pair.b.downloads / "datos.bin"));
    EXPECT_FALSE(pair.b.model->cancel(true));  // too late: the file is in place
    expectAgreement(pair, true);
}

TEST(TransferPair, TheSendersCancelCrossingTheMoveEndsAsDelivered) {
    Pair pair;
    runToTheEnd(pair);
    letTheMoveBegin(pair);
    ASSERT_TRUE(waitForFile(pair.b.downloads / "datos.bin"));
    ASSERT_TRUE(pair.a.model->cancel(true));  // the sender's user gives up while the receiver finishes
    expectAgreement(pair, true);
}

TEST(TransferPair, TheSendersCancelBeforeTheMoveEndsAsCancelled) {
    Pair pair;
    runToTheEnd(pair);
    {
        DiskPoolHeld held;
        letTheMoveBegin(pair);
        ASSERT_TRUE(pair.a.model->cancel(true));
        pair.b.pump();  // the cancel reaches the receiver before its disk thread does
        EXPECT_FALSE(pair.b.model->busy());
    }
    expectAgreement(pair, false);
    EXPECT_EQ(pair.b.message(), TransferTexts::peerCancelled);
}

// ---------------------------------------------------------------- full file system

// Runs inside a private mount namespace only (see the test below).
TEST(TransferPair, DISABLED_FullFileSystemInPrivateMounts) {
    Pair pair;
    const auto folder = pair.b.downloads.path();
    ASSERT_EQ(test::mountTinyFileSystem(folder), "");
    pair.offer(3'000'000);
    ASSERT_TRUE(pair.waitSettled());
    EXPECT_EQ(pair.b.message(), TransferTexts::writeFailed);
    EXPECT_EQ(pair.a.message(), TransferTexts::peerCancelled);
    EXPECT_FALSE(pair.b.model->completed());
    EXPECT_TRUE(pair.b.downloads.names().empty());
    ::umount2(folder.c_str(), MNT_DETACH);
}

TEST(TransferPair, AFullFileSystemEndsWithTheWriteFailureAndNoPartialFile) {
    const auto run = test::runInPrivateMounts("TransferPair.DISABLED_FullFileSystemInPrivateMounts");
    if (!run.available) GTEST_SKIP() << "no private mount namespace here: " << run.output;
    EXPECT_TRUE(run.passed()) << run.output;
}

}  // namespace
}  // namespace tessam
