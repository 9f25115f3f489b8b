// Copied files between two models: what a copy proposes, the pull of the
// proposal one file at a time, and discarding a proposal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "copy_fakes.h"
#include "model_rig.h"
#include "private_mounts.h"
#include "transfer/clipboard_files.h"
#include "transfer/transfer_texts.h"

namespace tessam {
namespace {

using test::ModelRig;

// `a` copies and proposes; `b` sees the proposal and pulls it.
class CopiedFiles : public ::testing::Test {
protected:
    // observeCopies comes before connect(true), because the watch for the copy command starts when
    // the lane becomes ready.
    CopiedFiles() {
        a.connectTo(b);
        a.model->observeCopies(board, commands);
        a.model->connect(true);
    }

    // The size doubles as the random seed, so files of equal size have equal contents; tests that
    // compare contents use different sizes.
    std::string file(const std::string& name, std::size_t size) {
        const auto path = a.files / name;
        test::writeFile(path, test::randomBytes(size, static_cast<unsigned>(size)));
        return path;
    }
    // The user presses Control+C and the clipboard changes a moment later.
    void copy(std::vector<std::string> paths) {
        // The clipboard is looked at every 0.1 s after the command. The change at 0.25 s falls
        // between two looks, and the further 0.1 s takes the clock to 0.35 s, past the look at 0.3
        // s that finds it.
        ASSERT_TRUE(commands->press());
        a.advance(0.25);
        board->copy(std::move(paths));
        a.advance(0.1);
    }
    // The last proposal `a` sent, once its files were looked at.
    std::optional<ClipboardFiles> proposal() {
        // `proposals` remembers how many were seen before, so each call waits for a newer one.
        // Call it once per copy: a call with no new proposal waits in vain and then returns the
        // previous one.
        a.pumpUntil([&] { return a.count(PacketKind::fileClipboard) > proposals; });
        proposals = a.count(PacketKind::fileClipboard);
        // Searched from the back, because `sent` keeps the earlier proposals too.
        for (auto it = a.sent.rbegin(); it != a.sent.rend(); ++it)
            if (it->kind == PacketKind::fileClipboard) return ClipboardFiles::decode(it->payload.view());
        return std::nullopt;
    }
    static std::vector<std::string> names(const ClipboardFiles& files) {
        std::vector<std::string> out;
        for (const auto& f : files.files) out.push_back(f.name);
        return out;
    }
    // Both sides have to be idle, since one can finish while the other still has work. False means
    // that the time ran out.
    bool settled() { return a.pumpUntil([&] { return !a.model->busy() && !b.model->busy(); }, 30); }

    // The rigs below take these three in their initialisers, so they must be declared first.
    // Sharing them puts both models on one queue and one clock: pumping or advancing through `a`
    // also runs the work of `b`.
    std::shared_ptr<PumpedMainQueue> queue = std::make_shared<PumpedMainQueue>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainTimer> timer = std::make_shared<ManualMainTimer>(clock);
    ModelRig a{0, queue, timer, clock};
    ModelRig b{0, queue, timer, clock};
    std::shared_ptr<test::FakeBoard> board = std::make_shared<test::FakeBoard>();
    std::shared_ptr<test::FakeCopyCommands> commands = std::make_shared<test::FakeCopyCommands>();
    std::size_t proposals = 0;
};

TEST_F(CopiedFiles, OnlyRegularFilesAreProposed) {
    const auto first = file("uno.txt", 10);
    const auto second = file("dos.bin", 300'000);
    const auto third = file("LEEME", 0);
    ::mkdir((a.files / "carpeta").c_str(), 0700);
    ASSERT_EQ(::symlink(first.c_str(), (a.files / "enlace.txt").c_str()), 0);
    // A regular file that is still expected to be left out, for the length of its name alone.
    const auto longName = file(std::string(201, 'x'), 1);
    // Seven paths go in: a folder, a link, a missing file and the long name drop out, and the
    // remaining three keep their order.
    copy({first, a.files / "carpeta", second, a.files / "enlace.txt", a.files / "no-existe", longName, third});

    const auto sent = proposal();
    ASSERT_TRUE(sent);
    EXPECT_EQ(names(*sent), (std::vector<std::string>{"uno.txt", "dos.bin", "LEEME"}));
    EXPECT_EQ(sent->files[1].size, 300'000u);
    EXPECT_TRUE(sent->isValid());
    // proposal() reads what `a` has sent; pumping is what makes sure that `b` has taken it in.
    a.pump();
    EXPECT_EQ(b.model->clipboardNames(), (QStringList{"uno.txt", "dos.bin", "LEEME"}));
    EXPECT_EQ(b.attentions, 1);
    // The model has noted the board's count for this copy, so the same change is not taken for a
    // new one later.
    EXPECT_EQ(a.model->lastBoardCount(), board->count);

    // Copying only folders withdraws it.
    copy({a.files / "carpeta"});
    // Withdrawing is a message as well: a proposal with no files replaces the earlier one on the
    // other side.
    EXPECT_TRUE(proposal()->files.empty());
    a.pump();
    EXPECT_TRUE(b.model->clipboardNames().isEmpty());
    EXPECT_EQ(b.attentions, 1);  // an empty proposal asks for nobody's eyes
}

TEST_F(CopiedFiles, CopyingTextWithdrawsTheProposal) {
    copy({file("uno.txt", 1)});
    // Also moves the `proposals` count on, so the call after the text copy waits for the
    // withdrawal and not for this one.
    ASSERT_EQ(proposal()->files.size(), 1u);
    ASSERT_TRUE(commands->press());
    board->copy(std::nullopt);  // and now text
    a.advance(0.1);
    EXPECT_TRUE(proposal()->files.empty());
    a.pump();
    EXPECT_TRUE(b.model->clipboard().empty());
}

// The clipboard is looked at 20 times, 0.1 s apart; a change after that is
// not taken for this copy.
TEST_F(CopiedFiles, TheClipboardIsWatchedForTwoSeconds) {
    const auto path = file("uno.txt", 1);
    // Looks fall at 0.1, 0.2 and so on up to 2.0 s. A change at 0.05 s is found by the first, one
    // at 1.95 s by the twentieth, and one at 2.05 s comes after the last.
    const struct {
        double changeAt;
        bool proposed;
    } cases[] = {{0.05, true}, {1.95, true}, {2.05, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changeAt);
        // The count grows over the whole loop, so each case compares with its own starting point.
        const auto before = a.count(PacketKind::fileClipboard);
        ASSERT_TRUE(commands->press());
        a.advance(c.changeAt);
        board->copy(std::vector<std::string>{path});
        // Runs past the last look in each case, so no watch is left over to pick up the next
        // case's change.
        a.advance(3);
        // The result is not checked: in the third case running out of time is the expected
        // outcome.
        a.pumpUntil([&] { return a.count(PacketKind::fileClipboard) > before; }, 0.5);
        EXPECT_EQ(a.count(PacketKind::fileClipboard) > before, c.proposed);
    }
}

TEST_F(CopiedFiles, AtMostAHundredFilesAtATime) {
    std::vector<std::string> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back(file("f" + std::to_string(i) + ".txt", 1));
    copy(hundred);
    EXPECT_EQ(proposal()->files.size(), 100u);
    EXPECT_TRUE(a.message().empty());

    // One file over the limit cancels the whole proposal; it is not cut down to the first hundred.
    // The copying side gets a message and the other side an empty proposal.
    hundred.push_back(file("f100.txt", 1));
    const int attentions = a.attentions;
    copy(hundred);
    EXPECT_TRUE(proposal()->files.empty());
    EXPECT_EQ(a.message(), TransferTexts::tooManyFiles);
    EXPECT_EQ(a.attentions, attentions + 1);
    // Nothing of the earlier proposal can be pulled any more.
    a.pump();
    // With the empty proposal in place there is nothing to bring, so no pull is sent.
    b.model->bringCopiedFiles();
    EXPECT_EQ(b.count(PacketKind::filePull), 0u);
}

TEST_F(CopiedFiles, TheCopyCommandIsWatchedOnlyWhileTheLaneIsReady) {
    // This one start comes from connect(true) in the fixture's constructor.
    EXPECT_EQ(commands->starts, 1);
    a.model->connect(true);
    EXPECT_EQ(commands->starts, 1);  // one watch, however often the lane reports
    // Losing the lane keeps the watch; the reset after it is what stops it, and from then on a
    // press finds nobody listening.
    a.model->laneLost();
    EXPECT_EQ(commands->stops, 0);
    a.model->reset();
    EXPECT_EQ(commands->stops, 1);
    EXPECT_FALSE(commands->press());
    // A copy injected for the remote user reaches the model without the lane: nothing.
    a.model->watchCopy(board->count);
    board->copy(std::vector<std::string>{file("uno.txt", 1)});
    a.advance(3);
    a.pumpUntil([&] { return a.count(PacketKind::fileClipboard) > 0; }, 0.3);
    EXPECT_EQ(a.count(PacketKind::fileClipboard), 0u);
    // A report that the lane is not ready starts nothing; the next ready report begins a second
    // watch.
    a.model->connect(false);
    EXPECT_EQ(commands->starts, 1);
    a.model->connect(true);
    EXPECT_EQ(commands->starts, 2);
}

TEST_F(CopiedFiles, TheProposalIsPulledIntoDownloads) {
    const auto one = file("uno.txt", 10);
    const auto two = file("dos.bin", 700'000);
    const auto three = file("tres", 0);
    copy({one, two, three});
    ASSERT_EQ(proposal()->files.size(), 3u);
    a.pump();

    // Files are requested one after another, which gives the three pulls counted below.
    b.model->bringCopiedFiles();
    EXPECT_TRUE(b.model->clipboard().empty());  // at once, before any file arrives
    EXPECT_TRUE(b.model->pullExpected());
    EXPECT_EQ(b.message(), TransferTexts::requesting);
    ASSERT_TRUE(settled());
    EXPECT_EQ(b.downloads.names(), (std::vector<std::string>{"dos.bin", "tres", "uno.txt"}));
    for (const auto& path : {one, two, three})
        EXPECT_EQ(test::readFile(b.downloads / path.substr(path.rfind('/') + 1)), test::readFile(path));
    EXPECT_EQ(b.count(PacketKind::filePull), 3u);
    EXPECT_FALSE(b.model->pullExpected());
    EXPECT_TRUE(b.model->completed());
    EXPECT_EQ(b.attentions, 1 + 3 + 3);  // the proposal, each request and each acceptance

    // Each file is served once.
    const auto pulled = b.lastMark(PacketKind::filePull);
    b.model->send(Packet(PacketKind::filePull, 0, SharedBytes(pulled->encoded())));
    a.pump();
    EXPECT_EQ(a.lastMark(PacketKind::fileReject), pulled);
}

// Copying the same file again gives it a new id, and the newer proposal replaces the older one. A
// pull with the old id is rejected without an offer, although the file itself has not changed.
TEST_F(CopiedFiles, AnOlderProposalIsNeverServed) {
    const auto one = file("uno.txt", 10);
    copy({one});
    const auto first = proposal()->files.at(0);
    copy({one});
    const auto second = proposal()->files.at(0);
    EXPECT_NE(first.id, second.id);
    // Built by hand, because the model of `b` would ask for the files of the newest proposal it
    // holds.
    b.model->send(Packet(PacketKind::filePull, 0, SharedBytes(TransferMark{first.id, 0, std::nullopt}.encoded())));
    a.pump();
    EXPECT_EQ(a.lastMark(PacketKind::fileReject), (TransferMark{first.id, 0, std::nullopt}));
    EXPECT_EQ(a.count(PacketKind::fileOffer), 0u);
}

TEST_F(CopiedFiles, AFileChangedSinceTheCopyEndsThePull) {
    std::vector<std::string> paths;
    for (int i = 1; i <= 5; ++i) paths.push_back(file("f" + std::to_string(i) + ".txt", 1000));
    copy(paths);
    ASSERT_EQ(proposal()->files.size(), 5u);
    // Changed after proposal() has returned, so the proposed size is 1000 while the file now has
    // 1001 bytes. An earlier write could have ended up in the proposal itself.
    test::writeFile(paths[1], test::randomBytes(1001));
    a.pump();
    b.model->bringCopiedFiles();
    ASSERT_TRUE(settled());
    EXPECT_EQ(b.downloads.names(), (std::vector<std::string>{"f1.txt"}));
    EXPECT_EQ(b.message(), TransferTexts::changedSinceCopy);
    // The first pull brings f1.txt, the second meets the changed f2.txt and ends the series, so f3
    // to f5 are not asked for.
    EXPECT_EQ(b.count(PacketKind::filePull), 2u);  // the other three are dropped
    EXPECT_FALSE(b.model->pullExpected());
}

TEST_F(CopiedFiles, PulledIntoAChosenPlace) {
    const auto one = file("uno.txt", 10);
    const auto two = file("dos.txt", 20);
    test::TempFolder chosen;

    // A single file to an exact name: the item there is replaced once verified.
    copy({one});
    // Called for its wait: the proposal has to be sent before pumping can deliver it to `b`.
    proposal();
    a.pump();
    test::writeFile(chosen / "viejo.txt", test::bytesOf("antes"));
    // The last argument tells the two uses apart: false makes the path the exact file name, true
    // makes it a folder to fill.
    b.model->bringCopiedFilesInto(b.model->clipboard(), chosen / "viejo.txt", false);
    ASSERT_TRUE(settled());
    EXPECT_EQ(test::readFile(chosen / "viejo.txt"), test::readFile(one));

    // Several into a folder, under free names.
    copy({one, two});
    proposal();
    a.pump();
    b.model->bringCopiedFilesInto(b.model->clipboard(), chosen.path(), true);
    ASSERT_TRUE(settled());
    // The file from the first pull is still there next to the two new ones.
    EXPECT_EQ(chosen.names(), (std::vector<std::string>{"dos.txt", "uno.txt", "viejo.txt"}));
}

TEST_F(CopiedFiles, DiscardingTellsThePeerInPacedBatches) {
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) paths.push_back(file("f" + std::to_string(i) + ".txt", 1));
    copy(paths);
    const auto sent = proposal();
    a.pump();
    ASSERT_EQ(b.model->clipboard().size(), 100u);

    b.model->discardProposal();
    EXPECT_TRUE(b.model->clipboardNames().isEmpty());
    // The first batch goes out inside discardProposal itself; the rest wait for the timer.
    EXPECT_EQ(b.count(PacketKind::fileCancel), FileTransfers::cancelBatch);
    // `batch` includes the one already sent, so after the first interval at most two batches may
    // have gone out, after the next three. The limit of 10 ends the loop should the cancels stop
    // coming.
    for (int batch = 2; b.count(PacketKind::fileCancel) < 100; ++batch) {
        b.timer->advance(FileTransfers::cancelBatchInterval);
        EXPECT_LE(b.count(PacketKind::fileCancel), batch * FileTransfers::cancelBatch);
        ASSERT_LT(batch, 10);
    }
    std::vector<Uuid> cancelled;
    for (const auto& packet : b.sent)
        if (packet.kind == PacketKind::fileCancel) cancelled.push_back(TransferMark::decode(packet.payload.view())->id);
    ASSERT_EQ(cancelled.size(), 100u);
    // Cancels go out in the order of the proposal, one for each file.
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(cancelled[i], sent->files[i].id);

    // The proposing side forgets them all.
    a.pump();
    // One id from the middle stands for all: once the cancels are delivered, a pull for it brings
    // no offer.
    b.model->send(Packet(PacketKind::filePull, 0, SharedBytes(TransferMark{cancelled[7], 0, std::nullopt}.encoded())));
    a.pump();
    EXPECT_EQ(a.count(PacketKind::fileOffer), 0u);
}

TEST_F(CopiedFiles, AnUnansweredPullEndsAfterTheSilenceLimit) {
    copy({file("uno.txt", 10)});
    const auto proposed = proposal()->files.at(0);
    a.pump();
    // Cut before the pull is sent, so `b` waits for an answer that cannot come.
    b.peer = nullptr;  // from now on nothing reaches `a`
    b.model->bringCopiedFiles();
    EXPECT_TRUE(b.model->busy());
    // Still waiting at 120 s and given up by 125.1 s, so the silence limit lies between the two.
    b.advance(120);
    EXPECT_TRUE(b.model->busy());
    b.advance(5.1);
    EXPECT_FALSE(b.model->busy());
    // The cancel is recorded as sent by `b` even though it has nowhere to go.
    EXPECT_EQ(b.lastMark(PacketKind::fileCancel), (TransferMark{proposed.id, 0, std::nullopt}));
    EXPECT_EQ(b.message(), TransferTexts::silent);
}

TEST_F(CopiedFiles, TheSessionsEndForgetsBothProposals) {
    copy({file("uno.txt", 10)});
    const auto proposed = proposal()->files.at(0);
    a.pump();
    ASSERT_EQ(b.model->clipboard().size(), 1u);
    a.model->reset();
    b.model->reset();
    EXPECT_TRUE(b.model->clipboardNames().isEmpty());
    // Both lanes are opened again so that the old id can be sent at all; the rejection then comes
    // from the forgotten proposal and not from a closed lane.
    a.model->connect(true);
    b.model->connect(true);
    b.model->send(Packet(PacketKind::filePull, 0, SharedBytes(TransferMark{proposed.id, 0, std::nullopt}.encoded())));
    a.pump();
    EXPECT_EQ(a.lastMark(PacketKind::fileReject), (TransferMark{proposed.id, 0, std::nullopt}));
    EXPECT_EQ(a.count(PacketKind::fileOffer), 0u);
}

// Runs inside a private mount namespace only (see the test below).
TEST_F(CopiedFiles, DISABLED_APullIntoAFullFileSystem) {
    const auto folder = b.downloads.path();
    ASSERT_EQ(test::mountTinyFileSystem(folder), "");
    // The large file comes first and fills the file system. The small one after it shows that the
    // series ends there and does not move on to the next file.
    copy({file("grande.bin", 3'000'000), file("otro.txt", 10)});
    ASSERT_EQ(proposal()->files.size(), 2u);
    a.pump();
    b.model->bringCopiedFiles();
    ASSERT_TRUE(settled());
    // The condition never holds, so this pumps for the full 0.1 s and lets the cancel from `b`
    // reach `a` before its message is checked.
    a.pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(b.message(), TransferTexts::writeFailed);
    EXPECT_EQ(a.message(), TransferTexts::peerCancelled);
    EXPECT_FALSE(b.model->completed());
    EXPECT_FALSE(b.model->pullExpected());
    EXPECT_EQ(b.count(PacketKind::filePull), 1u);  // the rest of the series is dropped
    EXPECT_TRUE(b.downloads.names().empty());      // no partial file left
    ::umount2(folder.c_str(), MNT_DETACH);
}

TEST(CopiedFilesOnAFullDisk, APullEndsWithTheWriteFailureAndNoPartialFile) {
    // The name has to match the fixture and the test above, DISABLED_ included; renaming that test
    // means changing this string too.
    const auto run = test::runInPrivateMounts("CopiedFiles.DISABLED_APullIntoAFullFileSystem");
    if (!run.available) GTEST_SKIP() << "no private mount namespace here: " << run.output;
    EXPECT_TRUE(run.passed()) << run.output;
}

TEST_F(CopiedFiles, AskingForAFile) {
    // Two requests send two packets, as they are not merged. `requested` belongs to the side that
    // is asked, so it stays false here.
    b.model->requestFile();
    b.model->requestFile();
    EXPECT_EQ(b.count(PacketKind::fileRequest), 2u);
    EXPECT_EQ(b.message(), TransferTexts::askedForFile);
    EXPECT_FALSE(b.model->requested());
    a.pump();
    EXPECT_TRUE(a.model->requested());
    // Declining clears the flag on this side and sends neither a reject nor a cancel.
    a.model->declineRequest();
    EXPECT_FALSE(a.model->requested());
    EXPECT_EQ(a.count(PacketKind::fileReject) + a.count(PacketKind::fileCancel), 0u);

    b.model->reset();
    // After the reset there is no lane, so this request is dropped and the count stays at 2.
    b.model->requestFile();
    EXPECT_EQ(b.count(PacketKind::fileRequest), 2u);
}

}  // namespace
}  // namespace tessam
