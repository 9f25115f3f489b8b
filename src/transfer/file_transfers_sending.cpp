// The sending side: the offer, the chunk pump under the acknowledgement
// window and the pacer, and the digest at the end.
#include "transfer/file_chunk.h"
#include "transfer/file_transfers.h"
#include "transfer/transfer_io_error.h"
#include "transfer/transfer_reader.h"
#include "transfer/transfer_texts.h"

namespace tessam {

// A fresh random id names this transfer, and replies that carry another id are ignored. The
// request flag is cleared before the offer is tried, so it goes down even when the offer is
// refused.
void FileTransfers::sendFile(const std::string& path) {
    setRequested(false);
    offer(path, Uuid::random());
}

void FileTransfers::requestFile() {
    if (!ready()) return;
    emitBody(PacketKind::fileRequest, {});
    setMessage(QString::fromUtf8(TransferTexts::askedForFile));
}

void FileTransfers::offer(const std::string& path, const Uuid& id) {
    // A refused offer still answers with a fileReject carrying its own id, and returns before
    // touching any state of a running transfer.
    if (!ready() || busy()) {
        emitMark(PacketKind::fileReject, {id, 0, std::nullopt});
        return;
    }
    reader_ = Reader::create("tessam.transfer.reader", environment_.mainQueue);
    diskOpen_ = false;
    // Forgets the previously cancelled transfer, so a late fileDone for it can no longer change
    // what is shown for this one.
    cancelledWhileVerifying_.reset();
    // Opening may wait on a slow disk; the model stays busy meanwhile, and the
    // last transfer's result stays on show until this one really starts.
    setPhase(Phase::awaitingAcceptance);
    // The job builds the TransferReader inside the worker's slot, where later jobs find it again.
    // The callback keeps only a weak pointer and the generation of this moment, so a result that
    // comes too late is dropped in readerOpened.
    reader_->run(
        [path, id](Reader::Slot& slot) {
            slot = std::make_unique<TransferReader>(path, id);
            return slot->file();
        },
        [weak = weak(), generation = generation_, id](DiskResult<TransferFile> result) {
            if (auto self = weak.lock()) self->readerOpened(generation, id, result);
        });
}

void FileTransfers::readerOpened(const Uuid& generation, const Uuid& id, const DiskResult<TransferFile>& result) {
    if (generation != generation_) return;
    if (!result.ok()) {
        // Going back to idle without a reader lets another offer start. The title, path and
        // fraction of the last transfer are left as they were.
        reader_.reset();
        setPhase(Phase::idle);
        setMessage(QString::fromUtf8(TransferTexts::cannotOpen));
        emitMark(PacketKind::fileReject, {id, 0, std::nullopt});
        return;
    }
    file_ = *result.value;
    diskOpen_ = true;
    setCompleted(false);
    setTitle(QString::fromStdString(file_->name));
    setMessage(QString::fromUtf8(TransferTexts::awaitingApproval));
    setSavedPath(QString());
    setFraction(0);
    setDetail(QString());
    // offset_ is how far the receiver has acknowledged and sentEnd_ how far chunks have been
    // handed out; offset_ never passes sentEnd_, and their difference is what is in flight.
    offset_ = 0;
    sentEnd_ = 0;
    reading_ = false;
    startWatchdog();
    emitBody(PacketKind::fileOffer, file_->encoded());
    askAttention();
}

void FileTransfers::receiveAccept(const Packet& packet) {
    const auto mark = TransferMark::decode(packet.payload.view());
    // A repeated accept finds the phase already past awaitingAcceptance and is ignored, so it
    // cannot restart the progress clock or refill the pacer.
    if (!mark || !isForFile(*mark) || phase() != Phase::awaitingAcceptance) return;
    setPhase(Phase::sending);
    // Both clocks start at acceptance, not at the offer, so the time the other user took to answer
    // does not lower the rate shown.
    progress_.begin(now());
    pacer_.reset(now());
    setMessage(QString::fromUtf8(TransferTexts::sending));
    sendNext();
}

void FileTransfers::receiveAck(const Packet& packet) {
    const auto mark = TransferMark::decode(packet.payload.view());
    if (!mark || !isForFile(*mark) || phase() != Phase::sending) return;
    // Acknowledgements are cumulative. With offset_ 100 and sentEnd_ 300, a mark of 100 or less is
    // a duplicate or late, 301 claims bytes never sent, and 101 to 300 moves the window. This also
    // keeps sentEnd_ - offset_ from wrapping below zero.
    if (mark->offset <= offset_ || mark->offset > sentEnd_) return;
    offset_ = mark->offset;
    updateProgress();
    sendNext();
}

void FileTransfers::receiveDone(const Packet& packet) {
    const auto mark = TransferMark::decode(packet.payload.view());
    if (!mark) return;
    if (isForFile(*mark) && reader_ && phase() == Phase::verifying && mark->offset == file_->size) {
        reader_.reset();
        complete(QString::fromUtf8(TransferTexts::delivered));
        return;
    }
    // The receiver had already put the file in place when this side's cancel
    // reached it: the file did arrive, and both sides say so.
    const auto& crossed = cancelledWhileVerifying_;
    // The mark must name both the id and the full size of the cancelled file, and no other
    // transfer may be running, or its display would be overwritten.
    if (crossed && crossed->id == mark->id && crossed->size == mark->offset && !busy()) {
        cancelledWhileVerifying_.reset();
        setCompleted(true);
        setFraction(1);
        setMessage(QString::fromUtf8(TransferTexts::delivered));
    }
}

// The pump: one read in flight at a time, while the window has room and the
// pacer allows; acknowledgements that come meanwhile only widen the window.
void FileTransfers::sendNext() {
    // reading_ stays set for the whole run of the pump, pacing waits included, so an
    // acknowledgement cannot start a second one that would ask for the same offset.
    if (phase() != Phase::sending || !reader_ || !file_ || !diskOpen_ || reading_) return;
    reading_ = true;
    readMore(generation_);
}

void FileTransfers::readMore(const Uuid& generation) {
    // Timers and disk results may come back after the transfer ended or was replaced. They leave
    // reading_ alone, since it may by then belong to a newer pump.
    if (generation != generation_ || phase() != Phase::sending) return;
    // The test is strict: exactly `window` bytes in flight still allow one more chunk. Clearing
    // reading_ lets the next acknowledgement restart the pump.
    if (sentEnd_ - offset_ > window) {
        reading_ = false;
        return;
    }
    // The pump stays marked as running during the wait, and the timer enters here again, so phase
    // and window are checked afresh. Without a timer nothing could resume it, so pacing is
    // skipped.
    if (const double wait = pacer_.wait(now()); wait > 0 && environment_.mainTimer) {
        paceWait_ = environment_.mainTimer->after(wait, [weak = weak(), generation] {
            if (auto self = weak.lock()) self->readMore(generation);
        });
        return;
    }
    // The offset is copied before the job leaves this thread, and the reader throws wrongOffset
    // unless it equals its own position.
    reader_->run(
        [at = sentEnd_](Reader::Slot& slot) {
            if (!slot) throw TransferIOError(TransferIOError::wrongOffset);
            return slot->next(at);
        },
        [weak = weak(), generation](DiskResult<std::optional<Bytes>> result) {
            if (auto self = weak.lock()) self->chunkRead(generation, std::move(result));
        });
}

void FileTransfers::chunkRead(const Uuid& generation, DiskResult<std::optional<Bytes>> result) {
    if (generation != generation_ || phase() != Phase::sending) return;
    if (!result.ok()) {
        // The message is set after the cancel, so the read failure is the text written last.
        cancel(true);
        setMessage(QString::fromUtf8(TransferTexts::readFailed));
        return;
    }
    if (const auto& bytes = *result.value) {
        // The chunk carries the offset where it starts, while sentEnd_ moves on before it goes
        // out, so its acknowledgement is within range. The token is taken only here, so the read
        // that finds the end costs none.
        const std::uint64_t at = sentEnd_;
        sentEnd_ += bytes->size();
        pacer_.take(now());
        emitBody(PacketKind::fileChunk, FileChunk::encode(file_->id, at, *bytes));
        return readMore(generation);
    }
    // An empty file comes here on its first read: offset_ and size are both 0, so it goes straight
    // to the digest without any chunk.
    if (offset_ == file_->size) return finishReading(generation);
    // The end is read but not all acknowledged: the last acknowledgement's
    // pump reads the end again and finishes.
    reading_ = false;
}

// reading_ stays set until the digest is out, because finish() closes the file and another read
// would fail. By then the phase is verifying, which also keeps the pump stopped.
void FileTransfers::finishReading(const Uuid& generation) {
    reader_->run([](Reader::Slot& slot) {
        if (!slot) throw TransferIOError(TransferIOError::changedFile);
        return slot->finish();
    },
                 [weak = weak(), generation](DiskResult<std::string> result) {
                     auto self = weak.lock();
                     if (!self || generation != self->generation_) return;
                     if (!result.ok()) {
                         self->cancel(true);
                         self->setMessage(QString::fromUtf8(TransferTexts::readFailed));
                         return;
                     }
                     self->setPhase(Phase::verifying);
                     self->setMessage(QString::fromUtf8(TransferTexts::checkingThere));
                     // offset_ equals the file size here, and receiveDone expects the same number
                     // back.
                     self->emitMark(PacketKind::fileComplete, {self->file_->id, self->offset_, *result.value});
                     self->reading_ = false;
                 });
}

}  // namespace tessam
