// The model on its own against a scripted peer: phases, the offer rules, the
// sender's window, the receiver's checks, cancellation and the silence limit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QSignalSpy>

#include "base/pumped_main_queue.h"
#include "model_rig.h"
#include "support/manual_main_timer.h"
#include "transfer/file_chunk.h"
#include "transfer/file_transfers.h"
#include "transfer/transfer_texts.h"

namespace tessam {
namespace {

using Phase = FileTransfers::Phase;
using test::ModelRig;

// A model without a rig around it: no lane is connected, and both the queue and the timer move
// only when driven by hand. It suits tests that look at local state and need no peer.
std::shared_ptr<FileTransfers> makeModel() {
    auto timer = std::make_shared<ManualMainTimer>();
    return std::make_shared<FileTransfers>(FileTransfersEnvironment{std::make_shared<PumpedMainQueue>(), timer});
}

TEST(FileTransfers, LaneStateAndEndOfSession) {
    auto model = makeModel();
    auto& files = *model;
    EXPECT_FALSE(files.ready());
    EXPECT_FALSE(files.busy());
    EXPECT_TRUE(files.message().isEmpty());
    EXPECT_TRUE(files.title().isEmpty());
    EXPECT_TRUE(files.detail().isEmpty());
    QSignalSpy readySpy(&files, &FileTransfers::readyChanged);

    files.connect(true);
    files.connect(true);  // a second report of the same lane changes nothing
    EXPECT_TRUE(files.ready());
    EXPECT_EQ(readySpy.count(), 1);

    // The test compares generations for inequality only, so it relies on the number changing, not
    // on its value or step.
    const auto before = files.generation();
    files.cancel(false);
    EXPECT_NE(files.generation(), before);  // late work of the cancelled transfer is dropped
    EXPECT_TRUE(files.ready());             // cancelling a transfer keeps the lane

    files.reset();
    EXPECT_FALSE(files.ready());
    files.connect(true);
    bool done = false;
    // With no transfer running there is nothing to wait for, so the callback has run by the time
    // shutdown() returns. During a receive it comes later and has to be pumped for.
    files.shutdown([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(files.ready());
}

TEST(FileTransfers, ReceivingAlwaysFinishes) {
    auto model = makeModel();
    auto& files = *model;
    // The lane was never connected and the packets have no body, so none can be acted on. The
    // completion callback must run all the same, since whoever delivered the packet waits for it.
    int handled = 0;
    for (auto kind : {PacketKind::fileOffer, PacketKind::fileChunk, PacketKind::filePull})
        files.receive(Packet(kind), [&] { ++handled; });
    EXPECT_EQ(handled, 3);
}

// ---------------------------------------------------------------- offers

TransferFile offerOf(std::string name, std::uint64_t size) { return {Uuid::random(), std::move(name), size}; }

TEST(FileTransfers, OffersWaitOneAtATime) {
    ModelRig rig;
    const auto first = offerOf("informe.pdf", 10);
    rig.deliver(PacketKind::fileOffer, first.encoded());
    EXPECT_TRUE(rig.model->hasIncoming());
    EXPECT_EQ(rig.model->incomingName().toStdString(), "informe.pdf");
    EXPECT_EQ(rig.model->incomingSize(), 10);
    EXPECT_TRUE(rig.model->busy());
    EXPECT_EQ(rig.attentions, 1);
    EXPECT_TRUE(rig.sent.empty());

    const auto second = offerOf("otro.txt", 5);
    // The model holds one incoming offer. A second is refused under its own id without asking the
    // user, and the first stays as it was.
    rig.deliver(PacketKind::fileOffer, second.encoded());
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0].kind, PacketKind::fileReject);
    EXPECT_EQ(rig.lastMark(PacketKind::fileReject), (TransferMark{second.id, 0, std::nullopt}));
    EXPECT_EQ(rig.model->incoming(), first);
}

TEST(FileTransfers, HostileOrBrokenOffersGetNoAnswer) {
    // The id is valid in each JSON case, so the fault lies in one field: a name that is a parent
    // reference, contains a slash, is empty or holds a NUL; a size of 2^63, one above the largest
    // signed 64-bit value; or no size at all. The last body does not parse.
    const std::string cases[] = {
        R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","name":"..","size":1})",
        R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","name":"../../.bashrc","size":1})",
        R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","name":"a/b","size":1})",
        R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","name":"","size":1})",
        R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","name":"a\u0000b","size":1})",
        R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","name":"a","size":9223372036854775808})",
        R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","name":"a"})",
        R"(no json)",
    };
    for (const auto& body : cases) {
        // A fresh rig for each body keeps an offer taken by mistake from hiding the result of the
        // next one.
        ModelRig rig;
        rig.deliver(PacketKind::fileOffer, asBytes(body));
        EXPECT_FALSE(rig.model->hasIncoming()) << body;
        EXPECT_TRUE(rig.sent.empty()) << body;
        EXPECT_EQ(rig.attentions, 0) << body;
    }
}

TEST(FileTransfers, NothingIsTakenWhileTheLaneIsDown) {
    ModelRig rig;
    // The rig starts with its lane up; reset() takes it down, so what follows arrives at a model
    // that is not ready.
    rig.model->reset();
    bool handled = false;
    rig.deliver(PacketKind::fileOffer, offerOf("a.txt", 1).encoded(), [&] { handled = true; });
    rig.deliver(PacketKind::fileRequest, Bytes{});
    EXPECT_TRUE(handled);
    EXPECT_FALSE(rig.model->hasIncoming());
    EXPECT_FALSE(rig.model->requested());
    // Nor is a file offered.
    test::writeFile(rig.files / "a.txt", test::bytesOf("hola"));
    // The caller picks the id, and the refusal must carry the same one so that the peer can match
    // it to its request.
    const Uuid id = Uuid::random();
    rig.model->offer(rig.files / "a.txt", id);
    EXPECT_EQ(rig.lastMark(PacketKind::fileReject), (TransferMark{id, 0, std::nullopt}));
    EXPECT_EQ(rig.model->phase(), Phase::idle);
}

TEST(FileTransfers, CancellingTellsThePeerWhatWasRunning) {
    ModelRig rig;
    rig.deliver(PacketKind::fileRequest, Bytes{});
    EXPECT_TRUE(rig.model->requested());

    // Nothing running: nothing sent, the fields still reset.
    EXPECT_TRUE(rig.model->cancel(true));
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_EQ(rig.message(), TransferTexts::cancelled);

    const auto offer = offerOf("a.txt", 3);
    rig.deliver(PacketKind::fileOffer, offer.encoded());
    // This time an offer is waiting, so cancel(true) names it to the peer in a fileCancel with
    // offset 0 and no digest.
    EXPECT_TRUE(rig.model->cancel(true));
    EXPECT_EQ(rig.lastMark(PacketKind::fileCancel), (TransferMark{offer.id, 0, std::nullopt}));
    EXPECT_FALSE(rig.model->busy());
    EXPECT_TRUE(rig.model->requested());  // kept, as the title is

    // The peer withdrawing its own offer.
    const auto again = offerOf("b.txt", 3);
    rig.deliver(PacketKind::fileOffer, again.encoded());
    rig.deliver(PacketKind::fileCancel, TransferMark{again.id, 0, std::nullopt});
    EXPECT_FALSE(rig.model->hasIncoming());
    EXPECT_EQ(rig.message(), TransferTexts::peerCancelled);
    // An end for no current id changes nothing.
    rig.deliver(PacketKind::fileReject, TransferMark{Uuid::random(), 0, std::nullopt});
    // The random id matches no transfer, so the text from the previous cancellation must still be
    // there.
    EXPECT_EQ(rig.message(), TransferTexts::peerCancelled);
}

TEST(FileTransfers, APullIsRefusedWhileNothingIsOffered) {
    ModelRig rig;
    const TransferMark pull{Uuid::random(), 0, std::nullopt};
    // The refusal equals the pull mark itself: same id, offset 0, no digest.
    rig.deliver(PacketKind::filePull, pull);
    EXPECT_EQ(rig.lastMark(PacketKind::fileReject), pull);
}

// ---------------------------------------------------------------- sending

// A sender whose peer has accepted: chunks and marks are looked at one by one.
struct Sending {
    // Writes the file, offers it and pumps until the offer is out, because the model picks the id
    // and the test can learn it only by decoding that packet. A chunksPerSecond of 0 leaves the
    // sender unpaced: the window test gets all 16 chunks without moving the clock.
    explicit Sending(std::size_t size, double chunksPerSecond = 0) : rig(chunksPerSecond), content(test::randomBytes(size)) {
        test::writeFile(path(), content);
        rig.model->sendFile(path());
        rig.pumpUntil([&] { return rig.count(PacketKind::fileOffer) == 1; });
        offer = TransferFile::decode(rig.sent.back().payload.view()).value_or(TransferFile{});
    }
    std::string path() const { return rig.files / "datos.bin"; }
    void accept() { rig.deliver(PacketKind::fileAccept, TransferMark{offer.id, 0, std::nullopt}); }
    // The offset is the number of bytes received so far, not the start of a chunk: the first full
    // chunk is acknowledged with 262,144.
    void ack(std::uint64_t offset) { rig.deliver(PacketKind::fileAck, TransferMark{offer.id, offset, std::nullopt}); }
    // Lets the pump run until `count` chunks went out.
    bool waitChunks(std::size_t count) {
        return rig.pumpUntil([&] { return chunkOffsets().size() >= count; });
    }
    // Gives a pump that should stay still the chance to move.
    void settle() { rig.pumpUntil([] { return false; }, 0.2); }
    // Start offsets in the order of sending, so size() counts the chunks and back() is the newest.
    // Decoding needs the offer's id, so this works only once the constructor has read it.
    std::vector<std::uint64_t> chunkOffsets() const {
        std::vector<std::uint64_t> out;
        for (const auto& p : rig.sent)
            if (p.kind == PacketKind::fileChunk) out.push_back(FileChunk::decode(p.payload.view(), offer.id)->offset);
        return out;
    }

    ModelRig rig;
    Bytes content;
    TransferFile offer;
};

TEST(FileTransfers, OfferAnnouncesTheFile) {
    Sending s(1000);
    EXPECT_EQ(s.offer.name, "datos.bin");
    EXPECT_EQ(s.offer.size, 1000u);
    EXPECT_EQ(s.rig.model->phase(), Phase::awaitingAcceptance);
    EXPECT_EQ(s.rig.message(), TransferTexts::awaitingApproval);
    EXPECT_EQ(s.rig.model->title().toStdString(), "datos.bin");
    EXPECT_EQ(s.rig.attentions, 1);
    EXPECT_TRUE(s.rig.model->busy());
}

// Sixteen chunks of 262,144 bytes make 4,194,304. The first size fills the window exactly; the
// second has one byte more, which needs a seventeenth chunk and so has to wait for an
// acknowledgement.
TEST(FileTransfers, WindowOfSixteenChunks) {
    for (std::size_t size : {4'194'304u, 4'194'305u}) {
        Sending s(size);
        s.accept();
        ASSERT_TRUE(s.waitChunks(16));
        EXPECT_EQ(s.rig.model->phase(), Phase::sending);
        EXPECT_EQ(s.rig.message(), TransferTexts::sending);
        // Acknowledgements out of range change nothing, and the window is full.
        s.ack(0);
        // 4,456,448 lies beyond the end of either file. Taking it as progress would open the
        // window or finish the transfer too early.
        s.ack(4'194'304 + 262'144);
        s.settle();
        ASSERT_EQ(s.chunkOffsets().size(), 16u) << size;

        // One acknowledged chunk frees one place, so the larger file can send its last byte, at
        // offset 4,194,304.
        s.ack(262'144);
        if (size > 4'194'304) {
            ASSERT_TRUE(s.waitChunks(17));
            EXPECT_EQ(s.chunkOffsets().back(), 4'194'304u);
        }
        // Acknowledges the rest chunk by chunk, from 524,288 up to 4,194,304. That covers the
        // smaller file completely and leaves one byte of the larger one open.
        for (std::uint64_t acked = 2 * 262'144; acked <= 4'194'304; acked += 262'144) s.ack(acked);
        if (size > 4'194'304) {
            s.settle();
            // Everything has been sent, but fileComplete must wait until the acknowledged offset
            // equals the size, here 4,194,305.
            EXPECT_EQ(s.rig.count(PacketKind::fileComplete), 0u);
            s.ack(size);
        }
        ASSERT_TRUE(s.rig.pumpUntil([&] { return s.rig.count(PacketKind::fileComplete) == 1; })) << size;
        EXPECT_EQ(s.chunkOffsets().size(), size > 4'194'304 ? 17u : 16u);
        const auto complete = s.rig.lastMark(PacketKind::fileComplete);
        EXPECT_EQ(complete->offset, size);
        EXPECT_EQ(complete->digest, test::hexDigest(s.content));
        // Having sent everything is not success yet: the model stays in verifying, and completed()
        // turns true only with the peer's fileDone.
        EXPECT_EQ(s.rig.model->phase(), Phase::verifying);
        EXPECT_EQ(s.rig.message(), TransferTexts::checkingThere);

        s.rig.deliver(PacketKind::fileDone, TransferMark{s.offer.id, size, std::nullopt});
        EXPECT_EQ(s.rig.model->phase(), Phase::idle);
        EXPECT_TRUE(s.rig.model->completed());
        EXPECT_EQ(s.rig.model->fraction(), 1);
        EXPECT_EQ(s.rig.message(), TransferTexts::delivered);
    }
}

TEST(FileTransfers, ZeroByteFileCompletesWithoutChunks) {
    Sending s(0);
    s.accept();
    // No acknowledgement is given, as there is no chunk to acknowledge; the accept alone must lead
    // to fileComplete.
    s.rig.pumpUntil([&] { return s.rig.count(PacketKind::fileComplete) == 1; });
    EXPECT_EQ(s.rig.count(PacketKind::fileChunk), 0u);
    EXPECT_EQ(s.rig.lastMark(PacketKind::fileComplete)->digest, test::hexDigest({}));
}

TEST(FileTransfers, AFileThatGrowsWhileSentIsCancelled) {
    Sending s(1'000'000);
    s.accept();
    // 1,000,000 bytes are three full chunks (786,432) and one of 213,568. All four fit in the
    // window, so the whole announced content is out before the file grows.
    ASSERT_TRUE(s.waitChunks(4));
    std::ofstream(s.path(), std::ios::app) << "más";
    // These are the correct offsets for the announced size, so the extra bytes at the end of the
    // file are the only reason left to cancel.
    for (std::uint64_t acked : {262'144u, 524'288u, 786'432u, 1'000'000u}) s.ack(acked);
    ASSERT_TRUE(s.rig.pumpUntil([&] { return s.rig.count(PacketKind::fileCancel) == 1; }));
    EXPECT_EQ(s.rig.lastMark(PacketKind::fileCancel), (TransferMark{s.offer.id, 0, std::nullopt}));
    EXPECT_EQ(s.rig.count(PacketKind::fileComplete), 0u);
    EXPECT_EQ(s.rig.message(), TransferTexts::readFailed);
    EXPECT_FALSE(s.rig.model->busy());
}

TEST(FileTransfers, AFifoIsRefusedWithoutWaiting) {
    ModelRig rig;
    const auto fifo = rig.files / "tubería";
    // A plain open of a FIFO for reading blocks until a writer appears, and none ever does here.
    // The refusal arrives only if the model avoids that wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Uuid id = Uuid::random();
    rig.model->offer(fifo, id);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(PacketKind::fileReject) == 1; }));
    EXPECT_EQ(rig.lastMark(PacketKind::fileReject), (TransferMark{id, 0, std::nullopt}));
    EXPECT_EQ(rig.message(), TransferTexts::cannotOpen);
    EXPECT_FALSE(rig.model->busy());
}

TEST(FileTransfers, PacedSenderKeepsItsRate) {
    // The file has exactly 16 chunks, a full window, so the stops at 4 and later at 9 come from
    // the rate of 100 chunks per second and not from missing acknowledgements.
    Sending s(4'194'304, 100);
    s.accept();
    ASSERT_TRUE(s.waitChunks(4));  // the burst
    s.settle();
    EXPECT_EQ(s.chunkOffsets().size(), 4u);
    for (std::size_t step = 1; step <= 5; ++step) {
        s.rig.advance(0.01);  // one more every 10 ms
        ASSERT_TRUE(s.waitChunks(4 + step));
    }
    s.settle();
    EXPECT_EQ(s.chunkOffsets().size(), 9u);
}

// ---------------------------------------------------------------- receiving

// A receiver that accepted an offer from a scripted sender.
struct Receiving {
    // Ends with the accept already sent, so a test can deliver chunks at once. The destination is
    // the rig's downloads folder, under the offered name recibido.bin.
    explicit Receiving(std::size_t size) : content(test::randomBytes(size, 11)), offer(offerOf("recibido.bin", size)) {
        rig.deliver(PacketKind::fileOffer, offer.encoded());
        rig.model->acceptDownloads();
        rig.pumpUntil([&] { return rig.count(PacketKind::fileAccept) == 1; });
    }
    // The range must lie inside the content: `at` is both the offset announced in the chunk and
    // the place its bytes are taken from.
    Bytes chunk(std::uint64_t at, std::size_t n) const {
        return FileChunk::encode(offer.id, at, ByteView(content).subspan(at, n));
    }
    // Delivers a chunk and waits until the model handled it.
    void send(std::uint64_t at, std::size_t n) {
        bool done = false;
        rig.deliver(PacketKind::fileChunk, chunk(at, n), [&] { done = true; });
        rig.pumpUntil([&] { return done; });
    }
    // Sends in order, with a shorter last chunk: 600,000 bytes go as 262,144, 262,144 and 75,712.
    // An empty content sends nothing.
    void sendAll() {
        for (std::size_t at = 0; at < content.size(); at += 262'144)
            send(at, std::min<std::size_t>(262'144, content.size() - at));
    }
    // Announces the full size whatever was delivered before, and returns after the model has dealt
    // with it, so the outcome can be checked directly.
    void complete(std::string digest) {
        bool done = false;
        rig.model->receive(Packet(PacketKind::fileComplete, 0,
                                  SharedBytes(TransferMark{offer.id, offer.size, std::move(digest)}.encoded())),
                           [&] { done = true; });
        rig.pumpUntil([&] { return done; });
    }

    ModelRig rig;
    Bytes content;
    TransferFile offer;
};

TEST(FileTransfers, ReceivesIntoDownloadsUnderAFreeName) {
    ModelRig rig;
    // The offered name and its first alternative are both taken, so the search has to go on to
    // "informe (3).pdf".
    for (const char* name : {"informe.pdf", "informe (2).pdf"}) test::writeFile(rig.downloads / name, test::bytesOf("x"));
    const auto offer = offerOf("informe.pdf", 0);
    rig.deliver(PacketKind::fileOffer, offer.encoded());
    rig.model->acceptDownloads();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(PacketKind::fileAccept) == 1; }));
    rig.deliver(PacketKind::fileComplete, TransferMark{offer.id, 0, test::hexDigest({})});
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.model->completed(); }));
    EXPECT_EQ(rig.model->savedPath().toStdString(), rig.downloads / "informe (3).pdf");
    EXPECT_EQ(test::readFile(rig.downloads / "informe.pdf"), test::bytesOf("x"));
}

TEST(FileTransfers, AnItemThatAppearsMeanwhileIsNeverReplaced) {
    Receiving r(600'000);
    // The accept is already out when this file appears, so a check for a free name made at that
    // time no longer holds. The final step itself must refuse to overwrite.
    test::writeFile(r.rig.downloads / "recibido.bin", test::bytesOf("ya estaba"));
    r.sendAll();
    r.complete(test::hexDigest(r.content));
    EXPECT_EQ(test::readFile(r.rig.downloads / "recibido.bin"), test::bytesOf("ya estaba"));
    EXPECT_EQ(r.rig.message(), TransferTexts::verifyFailed);
    EXPECT_EQ(r.rig.lastMark(PacketKind::fileCancel), (TransferMark{r.offer.id, 0, std::nullopt}));
    // The partial file is removed in the background, so its disappearance is pumped for instead of
    // being expected at once.
    r.rig.pumpUntil([&] { return r.rig.downloads.partials().empty(); }, 5);
    EXPECT_EQ(r.rig.downloads.names(), std::vector<std::string>{"recibido.bin"});
}

TEST(FileTransfers, TheChosenNameIsReplacedOnlyOnceTheFileArrivedWhole) {
    for (bool intact : {true, false}) {
        ModelRig rig;
        const auto target = rig.downloads / "elegido.txt";
        test::writeFile(target, test::bytesOf("antiguo"));
        const auto content = test::randomBytes(1000);
        const auto offer = offerOf("otro nombre.txt", content.size());
        rig.deliver(PacketKind::fileOffer, offer.encoded());
        // The chosen path decides the name; the offered "otro nombre.txt" must not show up in the
        // folder.
        rig.model->acceptChosen(target);
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(PacketKind::fileAccept) == 1; }));
        rig.deliver(PacketKind::fileChunk, FileChunk::encode(offer.id, 0, content));
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(PacketKind::fileAck) == 1; }));
        // The acknowledged chunk is already stored, yet the target still has its old content: the
        // bytes are gathered elsewhere until the digest has been checked.
        EXPECT_EQ(test::readFile(target), test::bytesOf("antiguo"));
        // In the second round the digest has the right length of 64 hex digits but the wrong
        // value, so it is compared with the content and fails there, leaving the old file.
        rig.deliver(PacketKind::fileComplete,
                    TransferMark{offer.id, content.size(), intact ? test::hexDigest(content) : std::string(64, 'f')});
        ASSERT_TRUE(rig.pumpUntil([&] { return !rig.model->busy(); }));
        EXPECT_EQ(test::readFile(target), intact ? content : test::bytesOf("antiguo")) << intact;
        // A replaced file ends up with mode 0600, readable and writable by its owner alone.
        EXPECT_EQ(test::permissions(target), intact ? 0600u : test::permissions(target));
        rig.pumpUntil([&] { return rig.downloads.partials().empty(); }, 5);
        EXPECT_EQ(rig.downloads.names(), std::vector<std::string>{"elegido.txt"});
    }
}

TEST(FileTransfers, ReceivedFileIsVerifiedAndPlaced) {
    Receiving r(600'000);
    r.sendAll();
    // All bytes have arrived, but the fraction stops at 0.99; 1 is kept for a file that has been
    // verified and put in place.
    EXPECT_EQ(r.rig.model->fraction(), 0.99);
    r.complete(test::hexDigest(r.content));
    EXPECT_EQ(r.rig.lastMark(PacketKind::fileDone), (TransferMark{r.offer.id, 600'000, std::nullopt}));
    EXPECT_TRUE(r.rig.model->completed());
    EXPECT_EQ(r.rig.model->fraction(), 1);
    const auto folder = std::filesystem::path(r.rig.downloads.path()).filename().string();
    // The message shows just the last part of the folder's path, while savedPath() holds the full
    // one.
    EXPECT_EQ(r.rig.message(), TransferTexts::savedIn + folder);
    EXPECT_EQ(r.rig.model->savedPath().toStdString(), r.rig.downloads / "recibido.bin");
    EXPECT_EQ(test::readFile(r.rig.downloads / "recibido.bin"), r.content);
    EXPECT_EQ(r.rig.downloads.names(), std::vector<std::string>{"recibido.bin"});
}

TEST(FileTransfers, AFileThatCannotBeOpenedLeavesTheLastResultInPlace) {
    Receiving r(1000);
    r.sendAll();
    r.complete(test::hexDigest(r.content));
    ASSERT_TRUE(r.rig.model->completed());
    const auto saved = r.rig.model->savedPath();
    // A missing file and a directory. The mkdir runs in both rounds; its failure in the second,
    // where the directory exists, does not matter.
    for (const char* unreadable : {"no existe.txt", "carpeta"}) {
        ::mkdir((r.rig.files / "carpeta").c_str(), 0700);
        r.rig.model->sendFile(r.rig.files / unreadable);
        ASSERT_TRUE(r.rig.pumpUntil([&] { return r.rig.count(PacketKind::fileReject) == 1; })) << unreadable;
        // Without this, the reject of the first round would satisfy the wait of the second before
        // anything had happened.
        r.rig.sent.clear();
        EXPECT_EQ(r.rig.message(), TransferTexts::cannotOpen);
        EXPECT_FALSE(r.rig.model->busy());
        // The refused file never became a transfer, so title, path and fraction still describe the
        // received one; only the message changes.
        EXPECT_TRUE(r.rig.model->completed()) << unreadable;
        EXPECT_EQ(r.rig.model->title().toStdString(), "recibido.bin") << unreadable;
        EXPECT_EQ(r.rig.model->savedPath(), saved) << unreadable;
        EXPECT_EQ(r.rig.model->fraction(), 1) << unreadable;
    }
}

TEST(FileTransfers, IncompleteOrOddCompletionsAreIgnored) {
    Receiving r(300'000);
    r.sendAll();
    const auto digest = test::hexDigest(r.content);
    // Each mark differs from the right one in a single point: one byte short, a digest of 63 or 65
    // digits, no digest, or another transfer's id.
    const TransferMark cases[] = {
        {r.offer.id, 299'999, digest},
        {r.offer.id, 300'000, digest.substr(1)},
        {r.offer.id, 300'000, digest + "0"},
        {r.offer.id, 300'000, std::nullopt},
        {Uuid::random(), 300'000, digest},
    };
    for (const auto& mark : cases) {
        r.rig.deliver(PacketKind::fileComplete, mark);
        // Still receiving: a mark of this kind neither finishes nor fails the transfer, in
        // contrast to a well-formed digest that does not match.
        EXPECT_EQ(r.rig.model->phase(), Phase::receiving);
    }
    EXPECT_EQ(r.rig.count(PacketKind::fileCancel), 0u);
}

TEST(FileTransfers, FailuresEndTheTransferAndRemoveThePartialFile) {
    struct Case {
        const char* what;
        std::function<void(Receiving&)> act;
        const char* message;
    };
    // Chunks must follow each other without gaps. The first case starts at 262,144 where 0 is due;
    // the second sends 0 again where 262,144 is due.
    const Case cases[] = {
        {"chunk out of order", [](Receiving& r) { r.send(262'144, 1000); }, TransferTexts::writeFailed},
        {"chunk repeated",
         [](Receiving& r) {
             r.send(0, 262'144);
             r.send(0, 262'144);
         },
         TransferTexts::writeFailed},
        {"wrong digest",
         [](Receiving& r) {
             r.sendAll();
             r.complete(std::string(64, '0'));
         },
         TransferTexts::verifyFailed},
        {"upper-case digest",
         [](Receiving& r) {
             r.sendAll();
             auto digest = test::hexDigest(r.content);
             // The digest is right except for its letter case, so the comparison must be an exact
             // one against lower-case hex.
             std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
             r.complete(digest);
         },
         TransferTexts::verifyFailed},
    };
    for (const auto& c : cases) {
        Receiving r(400'000);
        c.act(r);
        EXPECT_EQ(r.rig.message(), c.message) << c.what;
        EXPECT_EQ(r.rig.lastMark(PacketKind::fileCancel), (TransferMark{r.offer.id, 0, std::nullopt})) << c.what;
        EXPECT_FALSE(r.rig.model->busy()) << c.what;
        r.rig.pumpUntil([&] { return r.rig.downloads.names().empty(); }, 5);
        EXPECT_TRUE(r.rig.downloads.names().empty()) << c.what;
    }
}

TEST(FileTransfers, ALateWriteOfACancelledTransferPublishesNothing) {
    Receiving r(600'000);
    // Uses deliver() and not send(), which would wait for the write to finish and leave nothing
    // late to test.
    r.rig.deliver(PacketKind::fileChunk, r.chunk(0, 262'144));
    ASSERT_TRUE(r.rig.model->cancel(true));  // before the write's result came back
    // The count and the spy are set up after cancel(), so what cancel() itself sends and signals
    // is not counted against the late write.
    const auto acks = r.rig.count(PacketKind::fileAck);
    QSignalSpy changes(r.rig.model.get(), &FileTransfers::stateChanged);
    r.rig.pumpUntil([&] { return r.rig.downloads.names().empty(); }, 5);
    // The folder may be empty before the write's result reaches the model; the extra time gives
    // that result a chance to do harm.
    r.rig.pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(r.rig.count(PacketKind::fileAck), acks);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(r.rig.downloads.names().empty());
}

TEST(FileTransfers, ShutdownDuringAReceiveLeavesNoPartialAndSendsNothing) {
    Receiving r(600'000);
    r.send(0, 262'144);
    ASSERT_EQ(r.rig.downloads.partials().size(), 1u);
    // Taken before shutdown so that a farewell packet would show: shutdown() must tell the peer
    // nothing, unlike cancel(true).
    const auto sent = r.rig.sent.size();
    bool done = false;
    r.rig.model->shutdown([&] { done = true; });
    ASSERT_TRUE(r.rig.pumpUntil([&] { return done; }));
    // Checked without further pumping, so the partial file has to be gone before shutdown()
    // reports that it is done.
    EXPECT_TRUE(r.rig.downloads.names().empty());
    EXPECT_EQ(r.rig.sent.size(), sent);
    EXPECT_FALSE(r.rig.model->ready());
}

TEST(FileTransfers, DownloadsOutOfReachKeepsTheOfferWaiting) {
    ModelRig rig;
    rig.downloadsAvailable = false;
    const auto offer = offerOf("a.txt", 1);
    rig.deliver(PacketKind::fileOffer, offer.encoded());
    rig.model->acceptDownloads();
    EXPECT_EQ(rig.message(), TransferTexts::noDownloads);
    // The offer is neither dropped nor refused, so the user can still accept it into another
    // place.
    EXPECT_EQ(rig.model->incoming(), offer);
    EXPECT_TRUE(rig.sent.empty());
}

TEST(FileTransfers, AnUnwritableDestinationIsRefused) {
    ModelRig rig;
    const auto offer = offerOf("a.txt", 1);
    rig.deliver(PacketKind::fileOffer, offer.encoded());
    // The parent folder no-existe is missing, so the destination cannot be created. Here the offer
    // is given up and the peer is told, whereas a missing downloads folder leaves it waiting.
    rig.model->acceptChosen(rig.files / "no-existe/a.txt");
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(PacketKind::fileReject) == 1; }));
    EXPECT_EQ(rig.lastMark(PacketKind::fileReject), (TransferMark{offer.id, 0, std::nullopt}));
    EXPECT_EQ(rig.message(), TransferTexts::cannotCreate);
    EXPECT_FALSE(rig.model->busy());
}

// ---------------------------------------------------------------- silence

TEST(FileTransfers, SilenceLimit) {
    Sending s(1000);
    s.rig.advance(120);
    EXPECT_EQ(s.rig.model->phase(), Phase::awaitingAcceptance);  // exactly 120 s: the next tick decides
    // The silence is judged on timer ticks and must exceed 120 s. At 120 it does not, at 124.9 no
    // new tick has come, and the tick at 125 ends the transfer.
    s.rig.advance(4.9);
    EXPECT_EQ(s.rig.model->phase(), Phase::awaitingAcceptance);
    s.rig.advance(0.1);
    EXPECT_EQ(s.rig.model->phase(), Phase::idle);
    EXPECT_EQ(s.rig.lastMark(PacketKind::fileCancel), (TransferMark{s.offer.id, 0, std::nullopt}));
    EXPECT_EQ(s.rig.message(), TransferTexts::silent);
}

TEST(FileTransfers, PacketsKeepTheTransferAlive) {
    Receiving r(600'000);
    // 500 s pass in all, well over the limit, but no gap between packets is longer than 100 s.
    for (int i = 0; i < 5; ++i) {
        r.rig.advance(100);
        r.rig.deliver(PacketKind::fileRequest, Bytes{});  // any file packet counts
    }
    EXPECT_EQ(r.rig.model->phase(), Phase::receiving);
    // Counted from the last packet, this is the first silence longer than 120 s, so the transfer
    // ends and its partial file goes too.
    r.rig.advance(125);
    EXPECT_EQ(r.rig.model->phase(), Phase::idle);
    EXPECT_EQ(r.rig.message(), TransferTexts::silent);
    r.rig.pumpUntil([&] { return r.rig.downloads.names().empty(); }, 5);
    EXPECT_TRUE(r.rig.downloads.names().empty());
}

}  // namespace
}  // namespace tessam
