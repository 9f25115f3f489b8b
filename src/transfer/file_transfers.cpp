// The model's lifecycle, cancellation, progress and common end of a transfer.
#include "transfer/file_transfers.h"

#include "transfer/commit_gate.h"
#include "transfer/silence_watchdog.h"
#include "transfer/transfer_reader.h"
#include "transfer/transfer_texts.h"
#include "transfer/transfer_writer.h"

namespace tessam {
namespace {

// Ends a reader or writer on its own queue: closes it and, for a writer,
// removes its partial file. `done` runs once that happened.
template <typename Worker>
void close(const std::shared_ptr<Worker>& worker, std::function<void()> done = [] {}) {
    // The job runs on the worker's own queue, behind the jobs already waiting there, so the file
    // is never touched from two threads. The slot may be empty: shutdown() closes a worker that
    // cancel() has closed already. `done` ignores the job's result and so runs after a failed
    // close too.
    worker->run(
        [](auto& slot) {
            if (slot) slot->cancel();
            slot.reset();
        },
        [done = std::move(done)](auto&&) { done(); });
}

}  // namespace

// The members after `environment_` are built from the member, since the parameter has been moved
// from by then. This relies on `environment_` being declared before them in the class.
FileTransfers::FileTransfers(FileTransfersEnvironment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      watchdog_(std::make_shared<SilenceWatchdog>(environment_.mainTimer, environment_.clock)),
      pacer_(environment_.chunksPerSecond, environment_.chunkBurst) {}

// Timer and disk callbacks hold weak pointers, so those still queued find no model and do nothing.
// The closing jobs touch just their worker's slot and can outlive this object.
FileTransfers::~FileTransfers() {
    watchdog_->stop();
    if (paceWait_) paceWait_->cancel();
    stopCopyWatch();
    if (cancelPace_) cancelPace_->cancel();
    if (reader_) close(reader_);
    if (writer_) close(writer_);
}

FileTransfers::Finish FileTransfers::finishing(std::function<void()> done) {
    if (!done) return nullptr;
    // The pointer is null but still owns a deleter, which runs when the last copy goes. Each
    // handler can thus return early or hand its copy on to a disk job, and `done` runs once in
    // either case.
    return Finish(nullptr, [done = std::move(done)](void*) { done(); });
}

bool FileTransfers::busy() const {
    return phase() != Phase::idle || incoming_.has_value() || expectedPull_.has_value();
}

void FileTransfers::setIncoming(std::optional<TransferFile> offer) {
    incoming_ = std::move(offer);
    setIncomingName(incoming_ ? QString::fromStdString(incoming_->name) : QString());
    setIncomingSize(incoming_ ? static_cast<qint64>(incoming_->size) : 0);
    setIncomingSizeText(incoming_ ? TransferProgress::bytes(incoming_->size) : QString());
    // Set last, after the name and size that it announces.
    setHasIncoming(incoming_.has_value());
}

void FileTransfers::emitBody(PacketKind kind, Bytes body) {
    // Without a `send` handler the packet is dropped without an error.
    if (send) send(Packet(kind, 0, SharedBytes(std::move(body))));
}

void FileTransfers::emitMark(PacketKind kind, const TransferMark& mark) { emitBody(kind, mark.encoded()); }

void FileTransfers::askAttention() {
    if (attention) attention();
}

// ---------------------------------------------------------------- lifecycle

void FileTransfers::connect(bool observeClipboard) {
    // Ready comes before the copy watch because watchCopy() does nothing while the lane is not
    // ready.
    setReady(true);
    // A second connect() without a reset() in between finds `copyMonitor_` set and does not start
    // the command source again.
    if (!observeClipboard || copyMonitor_ || !copyCommands_) return;
    copyMonitor_ = true;
    copyCommands_->start([weak = weak()] {
        if (auto self = weak.lock()) self->watchCopy(self->lastBoardCount_);
    });
}

void FileTransfers::laneLost() {
    // cancel() writes its own message, so the text about the lost lane has to follow it. If the
    // cancellation is refused because the move into place has begun, the result still arrives
    // later and replaces this text.
    cancel(false);
    setReady(false);
    setMessage(QString::fromUtf8(TransferTexts::laneLost));
}

void FileTransfers::reset() {
    cancel(false);
    setReady(false);
    setSavedPath(QString());
    setRequested(false);
    setClipboard({});
    cachedFiles_.clear();
    // A check of copied files that is still running carries the older serial, so proposalChecked()
    // drops its result.
    ++proposalSerial_;
    pendingCancels_.clear();
    if (cancelPace_) cancelPace_->cancel();
    // discardProposal() sends at once only while this pointer is empty. Were the cancelled timer
    // left here, the next session's cancels would be queued and not sent.
    cancelPace_.reset();
    stopCopyWatch();
}

void FileTransfers::shutdown(std::function<void()> done) {
    // Both are copied before reset(), whose cancel() empties the members. If cancel() is refused,
    // the copy of the writer still lets the closing job queue behind the running move.
    auto reader = reader_;
    auto writer = writer_;
    reset();
    // The jobs queue behind the cancellation's own, so `done` comes once both
    // files are closed and the partial file is gone.
    auto afterWriter = [writer, done = std::move(done)]() mutable {
        if (writer) return close(writer, std::move(done));
        if (done) done();
    };
    if (reader) return close(reader, std::move(afterWriter));
    afterWriter();
}

bool FileTransfers::cancel(bool notify) {
    // A received file whose move into place has begun is not given up: the
    // transfer ends as completed instead, and the peer hears fileDone.
    if (gate_ && !gate_->abandon()) return false;

    if (notify) {
        // The peer hears of one id at most: the running file, else the waiting offer, else the
        // pull that has no offer yet. This must come before the state is cleared below, as the ids
        // are taken from it.
        const auto& current = file_ ? file_ : incoming_;
        if (current) {
            emitMark(PacketKind::fileCancel, {current->id, 0, std::nullopt});
        } else if (expectedPull_) {
            emitMark(PacketKind::fileCancel, {*expectedPull_, 0, std::nullopt});
        }
    }
    // Both sides pass through Phase::verifying; holding a reader is what marks the sending one.
    if (phase() == Phase::verifying && reader_ && file_) {
        cancelledWhileVerifying_ = file_;
    } else {
        cancelledWhileVerifying_.reset();
    }
    // Results and timers already on their way captured the old value and are dropped on arrival. A
    // chunk written just before the cancellation, for example, is no longer acknowledged.
    generation_ = Uuid::random();
    watchdog_->stop();
    if (paceWait_) paceWait_->cancel();
    paceWait_.reset();
    // The member is emptied first, so nothing can queue more work on a worker that is being
    // closed.
    if (auto reader = std::exchange(reader_, nullptr)) close(reader);
    if (auto writer = std::exchange(writer_, nullptr)) close(writer);
    gate_.reset();
    diskOpen_ = false;

    setCompleted(false);
    setPhase(Phase::idle);
    setIncoming(std::nullopt);
    file_.reset();
    reading_ = false;
    // The rest of a series goes too: cancelling the second of five pulled files also gives up the
    // last three.
    pulls_.clear();
    clearPull();
    // A caller with a more exact reason sets its message after cancel() returned true; set before,
    // it would be overwritten here.
    setMessage(QString::fromUtf8(TransferTexts::cancelled));
    setFraction(0);
    return true;
}

void FileTransfers::dismissResult() {
    setCompleted(false);
    setSavedPath(QString());
    setMessage(QString());
}

void FileTransfers::startWatchdog() {
    watchdog_->start([weak = weak()] {
        auto self = weak.lock();
        // A refused cancellation means the file is being moved into place; the message is then
        // left to the result of that move.
        if (self && self->cancel(true)) self->setMessage(QString::fromUtf8(TransferTexts::silent));
    });
}

void FileTransfers::updateProgress() {
    auto report = progress_.update(offset_, file_ ? std::optional(file_->size) : std::nullopt, now());
    // No report means that nothing is to be shown for now, and the last fraction and detail stay.
    if (!report) return;
    setFraction(report->fraction);
    setDetail(report->detail);
}

// Common end of a successful transfer. It keeps the generation and leaves `pulls_` and
// `pullFolder_` alone, so that nextPull() can continue a series; cancel() would clear them.
void FileTransfers::complete(const QString& text) {
    setCompleted(true);
    watchdog_->stop();
    setPhase(Phase::idle);
    setFraction(1);
    setMessage(text);
    // From here isForFile() matches nothing, so a late fileCancel for this file no longer undoes
    // the result.
    file_.reset();
    // A series of pulled files goes on into the same folder.
    expectedPull_.reset();
    expectedOffer_.reset();
    pullDestination_.reset();
    setPullExpected(false);
    gate_.reset();
    diskOpen_ = false;
    reading_ = false;
}

// ---------------------------------------------------------------- packets

void FileTransfers::receive(const Packet& packet, std::function<void()> done) {
    // Handlers that are not given `finish` are done when this function returns, and so is a packet
    // dropped below. Chunks and fileComplete pass it on to their disk job, which delays `done`
    // until the result was handled.
    auto finish = finishing(std::move(done));
    if (!ready()) return;
    // Any packet counts as a sign of life, even one its handler then ignores.
    watchdog_->heard();
    switch (packet.kind) {
        case PacketKind::fileOffer: return receiveOffer(packet);
        case PacketKind::fileAccept: return receiveAccept(packet);
        case PacketKind::fileReject:
        case PacketKind::fileCancel: return receiveEnd(packet);
        case PacketKind::fileChunk: return receiveChunk(packet, std::move(finish));
        case PacketKind::fileAck: return receiveAck(packet);
        case PacketKind::fileComplete: return receiveComplete(packet, std::move(finish));
        case PacketKind::fileDone: return receiveDone(packet);
        case PacketKind::fileRequest:
            setRequested(true);
            return askAttention();
        case PacketKind::filePull: return receivePull(packet);
        case PacketKind::fileClipboard: return receiveClipboard(packet);
        default: return;
    }
}

void FileTransfers::receiveEnd(const Packet& packet) {
    const auto mark = TransferMark::decode(packet.payload.view());
    if (!mark) return;
    // A fileCancel may also name a proposed file that the peer does not want. It is then no longer
    // served, and a transfer of another file goes on undisturbed.
    cachedFiles_.erase(mark->id);
    const bool current =
        isForFile(*mark) || (incoming_ && incoming_->id == mark->id) || (expectedPull_ && *expectedPull_ == mark->id);
    if (!current || !cancel(false)) return;
    setMessage(QString::fromUtf8(packet.kind == PacketKind::fileReject ? TransferTexts::notAccepted
                                                                        : TransferTexts::peerCancelled));
}

// Each proposed file is served once, under the id it was proposed with.
void FileTransfers::receivePull(const Packet& packet) {
    const auto mark = TransferMark::decode(packet.payload.view());
    if (!mark) return;
    const auto cached = cachedFiles_.find(mark->id);
    if (cached == cachedFiles_.end()) {
        // The id was served already, or a newer copy replaced the proposal. The answer spares the
        // peer waiting for an offer until its watchdog gives up.
        emitMark(PacketKind::fileReject, *mark);
        return;
    }
    // Copied, because erasing the entry destroys the string. The entry goes before the offer is
    // made, so a repeated pull of the same id is rejected.
    const std::string path = cached->second;
    cachedFiles_.erase(cached);
    offer(path, mark->id);
}

}  // namespace tessam
