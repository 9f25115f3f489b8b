// The receiving side: offers, the writer, chunks, the final check and move.
#include <sys/stat.h>

#include <QFile>

#include "transfer/commit_gate.h"
#include "transfer/file_chunk.h"
#include "transfer/file_transfers.h"
#include "transfer/free_name.h"
#include "transfer/silence_watchdog.h"
#include "transfer/transfer_io_error.h"
#include "transfer/transfer_texts.h"
#include "transfer/transfer_writer.h"

namespace tessam {
namespace {

QString folderName(const std::string& path) {
    // Cuts off the file name, then keeps the last part of what is left: "/home/me/Downloads/a.txt"
    // becomes "/home/me/Downloads" and then "Downloads". For a file directly under the root the
    // result is empty.
    auto folder = path.substr(0, path.rfind('/'));
    return QFile::decodeName(QByteArray::fromStdString(folder.substr(folder.rfind('/') + 1)));
}

bool exists(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link whose target is missing still counts as an
    // item.
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

void FileTransfers::receiveOffer(const Packet& packet) {
    auto offer = TransferFile::decode(packet.payload.view());
    if (!offer || !offer->isValid()) return;
    const bool pulled = expectedPull_ && *expectedPull_ == offer->id;
    // The model takes one file at a time, so a second offer is turned down without touching the
    // first. While a pull is awaited, just the offer with its id passes.
    if (phase() != Phase::idle || incoming_ || (expectedPull_ && !pulled)) {
        emitMark(PacketKind::fileReject, {offer->id, 0, std::nullopt});
        return;
    }
    if (pulled && (!expectedOffer_ || *expectedOffer_ != *offer)) {
        emitMark(PacketKind::fileReject, {offer->id, 0, std::nullopt});
        // The peer was told by the fileReject above, so no fileCancel follows. The cancellation
        // also drops the remaining pulls, and the message has to come after it.
        cancel(false);
        setMessage(QString::fromUtf8(TransferTexts::changedSinceCopy));
        return;
    }
    // Pulled offers pass through `incoming_` as well, because accept() and reject() both work on
    // the waiting offer.
    setIncoming(offer);
    if (pulled) return acceptPulled(*offer);
    askAttention();
}

void FileTransfers::acceptDownloads() {
    if (!incoming_) return;
    const auto folder = environment_.downloads ? environment_.downloads() : std::nullopt;
    if (!folder) {
        // The offer stays waiting, so the user can still save it under a chosen path or decline
        // it.
        setMessage(QString::fromUtf8(TransferTexts::noDownloads));
        return;
    }
    accept(*incoming_, Target{*folder, true});
}

void FileTransfers::acceptChosen(const std::string& path) {
    if (incoming_) accept(*incoming_, Target{path, false});
}

void FileTransfers::reject() {
    // Sent while the id is still known; cancel(false) then adds no fileCancel to it.
    if (incoming_) emitMark(PacketKind::fileReject, {incoming_->id, 0, std::nullopt});
    setIncoming(std::nullopt);
    cancel(false);
}

void FileTransfers::accept(TransferFile offer, Target target) {
    // The user may decide late: the offer could have been withdrawn or replaced meanwhile, and the
    // id must still match.
    if (!ready() || !incoming_ || incoming_->id != offer.id || phase() != Phase::idle) return;
    // Each accepted file gets its own worker and gate, so closing jobs of an earlier file cannot
    // touch this one.
    writer_ = Writer::create("tessam.transfer.writer", environment_.mainQueue);
    gate_ = std::make_shared<CommitGate>();
    // Stays false until writerOpened(); chunks and fileComplete are ignored up to then.
    diskOpen_ = false;
    cancelledWhileVerifying_.reset();
    file_ = offer;
    setIncoming(std::nullopt);
    setPhase(Phase::receiving);
    setCompleted(false);
    offset_ = 0;
    setTitle(QString::fromStdString(offer.name));
    setSavedPath(QString());
    setFraction(0);
    setMessage(QString::fromUtf8(TransferTexts::receiving));
    setDetail(QString());
    progress_.begin(now());

    // The free name is looked for, and the partial file made, off the main thread.
    writer_->run(
        [offer, target = std::move(target)](Writer::Slot& slot) {
            if (target.folder) {
                const auto destination = FreeName::in(target.path, offer.name);
                // The exception comes back as a failed result, and writerOpened() turns it into a
                // fileReject.
                if (!destination) throw TransferIOError(TransferIOError::invalidFile);
                slot = std::make_unique<TransferWriter>(offer, *destination, false);
            } else {
                // Only the very name the user chose may replace what is there.
                slot = std::make_unique<TransferWriter>(offer, target.path, exists(target.path));
            }
        },
        [weak = weak(), generation = generation_](DiskResult<std::monostate> result) {
            if (auto self = weak.lock()) self->writerOpened(generation, result);
        });
}

void FileTransfers::writerOpened(const Uuid& generation, const DiskResult<std::monostate>& result) {
    if (generation != generation_ || !file_) return;  // a cancellation closes it on its queue
    const Uuid id = file_->id;
    if (!result.ok()) {
        // The offer is still unanswered at this point, so the peer gets a fileReject and not a
        // fileCancel.
        emitMark(PacketKind::fileReject, {id, 0, std::nullopt});
        cancel(false);
        setMessage(QString::fromUtf8(TransferTexts::cannotCreate));
        return;
    }
    diskOpen_ = true;
    startWatchdog();
    // The offer is accepted only now that the partial file is open and `diskOpen_` is set, so the
    // chunks sent in answer find a writer ready.
    emitMark(PacketKind::fileAccept, {id, 0, std::nullopt});
    askAttention();
}

void FileTransfers::receiveChunk(const Packet& packet, Finish finish) {
    // Returning here releases `finish`, so a chunk that is not wanted counts as handled at once.
    if (phase() != Phase::receiving || !file_ || !writer_ || !diskOpen_) return;
    const auto part = FileChunk::decode(packet.payload.view(), file_->id);
    if (!part) return;
    // Writes queue in arrival order; each accepts only the exact next offset.
    writer_->run(
        [payload = packet.payload, part = *part](Writer::Slot& slot) {
            // An empty slot becomes a failed result. The job also holds the packet's payload,
            // which keeps the shared bytes alive after the packet itself is gone.
            if (!slot) throw TransferIOError(TransferIOError::wrongOffset);
            return slot->write(part.data, part.offset);
        },
        [weak = weak(), generation = generation_, finish = std::move(finish)](DiskResult<std::uint64_t> result) {
            auto self = weak.lock();
            // The write belonged to a cancelled transfer. `finish` is released along with this
            // callback, so `done` still runs.
            if (!self || generation != self->generation_) return;
            if (!result.ok()) {
                if (self->cancel(true)) self->setMessage(QString::fromUtf8(TransferTexts::writeFailed));
                return;
            }
            // fileComplete may have been handled while this write was queued; the phase is then
            // verifying and no acknowledgement is sent.
            if (self->phase() != Phase::receiving || !self->file_) return;
            self->offset_ = *result.value;
            self->updateProgress();
            // The mark carries the total written so far, not the size of one chunk: after two
            // chunks of 262144 bytes it says 524288. As it follows the write, the sender's window
            // also limits what waits for the disk.
            self->emitMark(PacketKind::fileAck, {self->file_->id, self->offset_, std::nullopt});
        });
}

void FileTransfers::receiveComplete(const Packet& packet, Finish finish) {
    const auto mark = TransferMark::decode(packet.payload.view());
    if (!mark || !isForFile(*mark) || phase() != Phase::receiving) return;
    // The sender must name the full size and bring a digest of the right length. Any other
    // fileComplete is ignored, and the phase stays receiving.
    if (mark->offset != file_->size || !mark->digest || mark->digest->size() != TransferMark::digestLength) return;
    if (!writer_ || !diskOpen_) return;
    // Changed before the job is queued, so a repeated fileComplete is ignored and the file is
    // finished once.
    setPhase(Phase::verifying);
    setMessage(QString::fromUtf8(TransferTexts::checkingHere));
    writer_->run(
        [digest = *mark->digest, gate = gate_](Writer::Slot& slot) {
            if (!slot) throw TransferIOError(TransferIOError::wrongDigest);
            // Queued behind all earlier writes, so the check covers them. The job shares ownership
            // of the gate, which stays valid if cancel() lets go of its own pointer. Through it,
            // either the cancellation or the move into place wins, not both.
            return slot->finish(digest, gate.get());
        },
        [weak = weak(), generation = generation_, finish = std::move(finish)](DiskResult<std::string> result) {
            if (auto self = weak.lock()) self->fileVerified(generation, result);
        });
}

void FileTransfers::fileVerified(const Uuid& generation, const DiskResult<std::string>& result) {
    // A refused cancel() leaves the generation unchanged, so a file whose move had begun still
    // gets past this line and ends as completed.
    if (generation != generation_ || !file_) return;
    if (!result.ok()) {
        if (cancel(true)) setMessage(QString::fromUtf8(TransferTexts::verifyFailed));
        return;
    }
    // Sent before complete(), which clears `file_`, and only after the file has its final name.
    emitMark(PacketKind::fileDone, {file_->id, file_->size, std::nullopt});
    // The writer has finished, so it is released without the cancelling close that removes a
    // partial file.
    writer_.reset();
    setSavedPath(QFile::decodeName(QByteArray::fromStdString(*result.value)));
    complete(QString::fromUtf8(TransferTexts::savedIn) + folderName(*result.value));
    // Comes last, since the next offer is accepted only in the idle phase that complete()
    // restores. After a lost lane it just clears the pull.
    nextPull();
}

}  // namespace tessam
