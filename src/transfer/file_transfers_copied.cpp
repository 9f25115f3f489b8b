// Copied files: watching the clipboard after a copy command, proposing the
// copied regular files to the peer, and pulling the peer's proposal one file
// at a time.
#include <sys/stat.h>

#include "transfer/clipboard_files.h"
#include "transfer/file_transfers.h"
#include "transfer/silence_watchdog.h"
#include "transfer/transfer_reader.h"
#include "transfer/transfer_texts.h"

namespace tessam {
namespace {

QStringList namesOf(const std::vector<TransferFile>& files) {
    QStringList names;
    for (const auto& file : files) names << QString::fromStdString(file.name);
    return names;
}

}  // namespace

void FileTransfers::observeCopies(std::shared_ptr<CopiedFilesBoard> board,
                                  std::shared_ptr<CopyCommandSource> commands) {
    // Has to come first: it stops the command source that is about to be replaced.
    stopCopyWatch();
    board_ = std::move(board);
    copyCommands_ = std::move(commands);
    // The present count is the starting point, against which the next copy command is compared.
    lastBoardCount_ = board_ ? board_->changeCount() : 0;
}

void FileTransfers::stopCopyWatch() {
    if (copyPoll_) copyPoll_->cancel();
    copyPoll_.reset();
    // The source is stopped only if connect() started it. Clearing the flag lets a later connect()
    // start it again.
    if (copyMonitor_ && copyCommands_) copyCommands_->stop();
    copyMonitor_ = false;
}

// ---------------------------------------------------------------- this side's proposal

void FileTransfers::watchCopy(std::uint64_t previousCount) {
    if (!ready() || !board_ || !environment_.mainTimer) return;
    // A newer copy command takes over, so at most one poll is pending, with a full count of looks
    // ahead of it.
    if (copyPoll_) copyPoll_->cancel();
    // The first look comes after one interval, not at once. With 20 looks 0.1 s apart the last one
    // falls about 2 s after the command.
    copyPoll_ = environment_.mainTimer->after(copyPollInterval, [weak = weak(), previousCount] {
        if (auto self = weak.lock()) self->pollCopy(previousCount, copyPolls);
    });
}

void FileTransfers::pollCopy(std::uint64_t previousCount, int left) {
    copyPoll_.reset();
    // laneLost() clears ready but leaves a pending poll running, which then ends here.
    if (!ready()) return;
    const std::uint64_t count = board_->changeCount();
    if (count == previousCount) {
        // The application that copied may take a moment to take the clipboard.
        if (--left <= 0) return;
        copyPoll_ = environment_.mainTimer->after(copyPollInterval, [weak = weak(), previousCount, left] {
            if (auto self = weak.lock()) self->pollCopy(previousCount, left);
        });
        return;
    }
    // Stored before anything is proposed, so the next copy command is measured from this change.
    lastBoardCount_ = count;
    if (auto paths = board_->copiedPaths()) return registerCopiedFiles(std::move(*paths));
    // Text or a picture was copied: the earlier proposal no longer stands.
    cachedFiles_.clear();
    // Without a new serial, a check still running for the earlier copy could propose its files
    // again after this withdrawal.
    ++proposalSerial_;
    propose({});
}

void FileTransfers::registerCopiedFiles(std::vector<std::string> paths) {
    if (!ready()) return;
    // The old ids are gone before the new items are checked; a pull that arrives in between is
    // answered with fileReject.
    cachedFiles_.clear();
    const std::uint64_t serial = ++proposalSerial_;
    if (paths.size() > ClipboardFiles::maximumFiles) {
        // Too many files are not cut down to the limit: nothing is offered, and the empty list
        // withdraws the earlier proposal.
        propose({});
        setMessage(QString::fromUtf8(TransferTexts::tooManyFiles));
        askAttention();
        return;
    }
    // The items are looked at off the main thread: a folder on a network
    // share may take its time to answer.
    Reader::create("tessam.transfer.reader", environment_.mainQueue)
        ->run(
            [paths = std::move(paths)](Reader::Slot&) {
                Checked checked;
                for (const auto& path : paths) {
                    struct stat status {};
                    // Folders and symbolic links are not files; lstat sees the link itself.
                    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) continue;
                    // The name is what follows the last slash: in "/home/me/a.txt" it is at index
                    // 8, so the name starts at 9, "a.txt". Without a slash, npos + 1 wraps to 0
                    // and the whole path is the name. The id made here is the one the peer pulls
                    // by.
                    TransferFile file{Uuid::random(), path.substr(path.rfind('/') + 1),
                                      static_cast<std::uint64_t>(status.st_size)};
                    // An item that does not pass is left out without a message, and the others
                    // keep their order.
                    if (file.isValid()) checked.emplace_back(std::move(file), path);
                }
                return checked;
            },
            [weak = weak(), serial](DiskResult<Checked> result) {
                if (auto self = weak.lock()) self->proposalChecked(serial, std::move(result));
            });
}

void FileTransfers::proposalChecked(std::uint64_t serial, DiskResult<Checked> result) {
    // Another copy or the session's end came while the items were being checked, so this result is
    // out of date.
    if (serial != proposalSerial_ || !ready()) return;
    std::vector<TransferFile> files;
    if (result.ok()) {
        for (auto& [file, path] : *result.value) {
            // The path stays on this side; the peer gets the entry and asks for it by id, which
            // receivePull() looks up here.
            cachedFiles_[file.id] = path;
            files.push_back(file);
        }
    }
    // Sent even when nothing qualified: that withdraws the earlier proposal.
    propose(files);
}

void FileTransfers::propose(const std::vector<TransferFile>& files) {
    emitBody(PacketKind::fileClipboard, ClipboardFiles{files}.encoded());
}

// ---------------------------------------------------------------- the peer's proposal

void FileTransfers::setClipboard(std::vector<TransferFile> files) {
    clipboard_ = std::move(files);
    setClipboardNames(namesOf(clipboard_));
}

void FileTransfers::receiveClipboard(const Packet& packet) {
    auto proposal = ClipboardFiles::decode(packet.payload.view());
    // A malformed proposal is ignored as a whole, and the one shown before stays.
    if (!proposal || !proposal->isValid()) return;
    setClipboard(std::move(proposal->files));
    // An empty list is a withdrawal, which is no reason to call the user.
    if (!clipboard_.empty()) askAttention();
}

void FileTransfers::discardProposal() {
    // Appended, so a second proposal discarded while the first is still being announced joins the
    // same queue.
    for (const auto& file : clipboard_) pendingCancels_.push_back(file.id);
    setClipboard({});
    // With a timer pending, its next batch picks up the new ids; sending now would break the
    // spacing.
    if (!cancelPace_) sendCancels();
}

void FileTransfers::sendCancels() {
    // Cleared first, so that it is set only while another batch is due. For 100 ids, six batches
    // of 16 and one of 4 go out, the last about 0.3 s after the first.
    cancelPace_.reset();
    for (std::size_t sent = 0; sent < cancelBatch && !pendingCancels_.empty(); ++sent) {
        emitMark(PacketKind::fileCancel, {pendingCancels_.front(), 0, std::nullopt});
        pendingCancels_.pop_front();
    }
    if (pendingCancels_.empty()) return;
    // Without a timer there is no spacing, and the batches follow one another directly until the
    // queue is empty.
    if (!environment_.mainTimer) return sendCancels();
    cancelPace_ = environment_.mainTimer->after(cancelBatchInterval, [weak = weak()] {
        if (auto self = weak.lock()) self->sendCancels();
    });
}

void FileTransfers::bringCopiedFiles() {
    if (!ready() || busy() || clipboard_.empty()) return;
    const auto folder = environment_.downloads ? environment_.downloads() : std::nullopt;
    if (!folder) {
        // The proposal is left in place, so the user can still choose a folder for it.
        setMessage(QString::fromUtf8(TransferTexts::noDownloads));
        return;
    }
    pullFolder_ = folder;
    pulls_.assign(clipboard_.begin(), clipboard_.end());
    setClipboard({});
    nextPull();
}

void FileTransfers::bringCopiedFilesInto(const std::vector<TransferFile>& proposal, const std::string& path,
                                         bool folder) {
    if (!ready() || busy() || proposal.empty()) return;
    if (folder) {
        pullFolder_ = path;
    } else {
        // complete() forgets this path after one file, so it serves a single file and not a
        // series.
        pullDestination_ = path;
    }
    // Copied before the clipboard is cleared, since `proposal` may refer to `clipboard_` itself.
    pulls_.assign(proposal.begin(), proposal.end());
    setClipboard({});
    nextPull();
}

void FileTransfers::nextPull() {
    // Reached after the last file of a series, and also after a file that was not pulled at all;
    // either way the chosen folder is forgotten.
    if (!ready() || pulls_.empty()) {
        clearPull();
        return;
    }
    setCompleted(false);
    const TransferFile next = pulls_.front();
    pulls_.pop_front();
    expectedPull_ = next.id;
    // The whole entry is kept, not just its id: receiveOffer() turns down an offer that differs
    // from it.
    expectedOffer_ = next;
    setPullExpected(true);
    setTitle(QString::fromStdString(next.name));
    setMessage(QString::fromUtf8(TransferTexts::requesting));
    // Runs from the request on, so a peer that never sends the offer ends the series instead of
    // leaving the model busy.
    startWatchdog();
    emitMark(PacketKind::filePull, {next.id, 0, std::nullopt});
    askAttention();
}

void FileTransfers::clearPull() {
    expectedPull_.reset();
    expectedOffer_.reset();
    pullFolder_.reset();
    pullDestination_.reset();
    setPullExpected(false);
}

// The awaited offer of a pulled file is taken without asking, into the
// chosen path, the chosen folder or the download folder.
void FileTransfers::acceptPulled(const TransferFile& offer) {
    if (pullDestination_) return accept(offer, Target{*pullDestination_, false});
    auto folder = pullFolder_;
    if (!folder && environment_.downloads) folder = environment_.downloads();
    // reject() answers the peer and also cancels, which gives up the remaining files of the
    // series.
    if (!folder) return reject();
    accept(offer, Target{*folder, true});
}

}  // namespace tessam
