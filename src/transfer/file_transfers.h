#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "base/clock.h"
#include "base/main_queue.h"
#include "base/main_timer.h"
#include "base/uuid.h"
#include "qt/published_property.h"
#include "transfer/copied_files_board.h"
#include "transfer/copy_command_source.h"
#include "transfer/disk_worker.h"
#include "transfer/send_pacer.h"
#include "transfer/transfer_file.h"
#include "transfer/transfer_mark.h"
#include "transfer/transfer_progress.h"
#include "wire/packet.h"

namespace tessam {

class CommitGate;
class SilenceWatchdog;
class TransferReader;
class TransferWriter;

struct FileTransfersEnvironment {
    // Where disk results come back; the thread that owns the model.
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<MainTimer> mainTimer;
    std::shared_ptr<const Clock> clock = SystemClock::shared();
    // The folder that "save in Downloads" uses; none when it cannot be had.
    std::function<std::optional<std::string>()> downloads;
    // Chunks a second the sender keeps to, below the 800 packets a second a
    // LAN link accepts; 0 sends as fast as acknowledgements allow.
    double chunksPerSecond = 760;
    double chunkBurst = 4;
};

// The one file-transfer model of the application: at most one file at a time,
// in either direction, over the file lane of the current session. It lives on
// the main thread; reading and writing run on each file's own DiskWorker and
// come back through the main queue. The controller connects it to each
// session: outgoing file packets leave through `send`, received ones arrive
// through `receive`, and `attention` asks for the user's eyes.
//
// Every cancellation renews the transfer generation; a disk result or timer
// of an older generation changes nothing.
class FileTransfers final : public QObject, public std::enable_shared_from_this<FileTransfers> {
    Q_OBJECT

public:
    enum class Phase { idle, awaitingAcceptance, sending, receiving, verifying };
    Q_ENUM(Phase)

    // No chunk is read while this many bytes or more wait for acknowledgement
    // (16 chunks of 256 KiB in flight at most).
    static constexpr std::uint64_t window = 0x3FFFFF;

    explicit FileTransfers(FileTransfersEnvironment environment, QObject* parent = nullptr);
    ~FileTransfers() override;

    TESSAM_PUBLISHED(bool, ready, publishReady) = false;
    TESSAM_PUBLISHED(Phase, phase, setPhase) = Phase::idle;
    // An offer from the other computer waiting for the user's decision.
    TESSAM_PUBLISHED(bool, hasIncoming, setHasIncoming) = false;
    TESSAM_PUBLISHED(QString, incomingName, setIncomingName);
    TESSAM_PUBLISHED(qint64, incomingSize, setIncomingSize) = 0;
    // Its size as the user reads it, in the progress line's units.
    TESSAM_PUBLISHED(QString, incomingSizeText, setIncomingSizeText);
    // The other computer asked for a file.
    TESSAM_PUBLISHED(bool, requested, setRequested) = false;
    TESSAM_PUBLISHED(QString, title, setTitle);
    TESSAM_PUBLISHED(QString, message, publishMessage);
    TESSAM_PUBLISHED(double, fraction, setFraction) = 0;
    TESSAM_PUBLISHED(QString, detail, setDetail);
    // Where the last received file was saved.
    TESSAM_PUBLISHED(QString, savedPath, setSavedPath);
    TESSAM_PUBLISHED(bool, completed, setCompleted) = false;
    // The names of the other computer's copied-files proposal, in its order.
    TESSAM_PUBLISHED(QStringList, clipboardNames, setClipboardNames);
    // A pulled file's offer is awaited or running.
    TESSAM_PUBLISHED(bool, pullExpected, setPullExpected) = false;
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)

public:
    // Every outgoing file packet (pts 0).
    std::function<void(Packet)> send;
    // The user should look at a transfer.
    std::function<void()> attention;

    // Copies are looked for this many times, this far apart, after a copy command.
    static constexpr int copyPolls = 20;
    static constexpr double copyPollInterval = 0.1;
    // Discarding a proposal tells the peer in batches this large, this far
    // apart, so that a hundred cancels never crowd the link's file queue.
    static constexpr std::size_t cancelBatch = 16;
    static constexpr double cancelBatchInterval = 0.05;

    // A transfer, an offer waiting for the user, a pulled file awaited, or
    // the opening of a file is under way.
    bool busy() const;
    const std::optional<TransferFile>& incoming() const { return incoming_; }
    const std::optional<TransferFile>& file() const { return file_; }
    // Renewed by every cancellation; late work of an older transfer compares it.
    const Uuid& generation() const { return generation_; }
    // The other computer's copied-files proposal.
    const std::vector<TransferFile>& clipboard() const { return clipboard_; }
    const std::optional<Uuid>& expectedPull() const { return expectedPull_; }
    std::uint64_t lastBoardCount() const { return lastBoardCount_; }
    // The clipboard's change count now: what a copy injected for the remote
    // user hands to watchCopy(), read before the copy command is applied.
    std::uint64_t boardCount() const { return board_ ? board_->changeCount() : lastBoardCount_; }

    void setReady(bool ready) { publishReady(ready); }
    void setMessage(const QString& message) { publishMessage(message); }

    // ---- Session lifecycle ----
    // The file lane of the session is usable.
    void connect(bool observeClipboard);
    // The file lane went away: the transfer ends without telling the peer.
    void laneLost();
    // The session ended.
    void reset();
    // As reset(), then `done` on the main thread once the open files are
    // closed and no partial file is left. The peer is not told.
    void shutdown(std::function<void()> done);
    // Ends the running transfer or the waiting offer; with notify the peer is
    // told. False, and nothing changes, when a received file is already being
    // moved into place: that transfer then ends as completed, and both sides
    // learn so.
    bool cancel(bool notify);
    void dismissResult();

    // Handles one received file packet; `done` runs on the main thread once
    // the packet, with any disk work it started, is handled.
    void receive(const Packet& packet, std::function<void()> done = {});

    // ---- Receiving ----
    // Accepts the waiting offer under a free name in the download folder.
    void acceptDownloads();
    // Accepts the waiting offer into the path the user chose in the save
    // dialog; an item already there is replaced once the file arrived whole.
    void acceptChosen(const std::string& path);
    // Declines the waiting offer.
    void reject();

    // ---- Sending ----
    // The user picked a file to send.
    void sendFile(const std::string& path);
    // Offers a file under a given transfer id; answered with fileReject when
    // the lane is not ready or the model is busy.
    void offer(const std::string& path, const Uuid& id);
    // Asks the other person to pick a file to send here.
    void requestFile();
    // The user sets the other person's request aside; the peer is not told.
    void declineRequest() { setRequested(false); }

    // ---- Copied files ----
    // The clipboard and the copy command the proposal follows; without them
    // no copy is seen. The copy command is watched only while the lane is
    // ready, from connect(true) to reset().
    void observeCopies(std::shared_ptr<CopiedFilesBoard> board, std::shared_ptr<CopyCommandSource> commands);
    // A copy command was given, here or injected for the remote user: for
    // about two seconds the clipboard is looked at for a change, and the
    // copied regular files are then proposed to the peer (or an earlier
    // proposal withdrawn).
    void watchCopy(std::uint64_t previousCount);
    // Pulls the peer's proposal, one file after another, into the download folder.
    void bringCopiedFiles();
    // The same into a folder, or (`folder` false) a single file to that very
    // path; `proposal` is the proposal as it was when the user began choosing.
    void bringCopiedFilesInto(const std::vector<TransferFile>& proposal, const std::string& path, bool folder);
    // Hides the peer's proposal and tells the peer, file by file, that none
    // of them will be pulled; the clipboards stay as they are.
    void discardProposal();

Q_SIGNALS:
    void stateChanged();

private:
    using Finish = std::shared_ptr<void>;
    using Reader = DiskWorker<TransferReader>;
    using Writer = DiskWorker<TransferWriter>;

    // Where an accepted file goes: a free name in a folder, or the user's own choice.
    struct Target {
        std::string path;
        bool folder;
    };

    static Finish finishing(std::function<void()> done);
    double now() const { return environment_.clock->uptime(); }
    std::weak_ptr<FileTransfers> weak() { return weak_from_this(); }

    void setIncoming(std::optional<TransferFile> offer);
    void emitMark(PacketKind kind, const TransferMark& mark);
    void emitBody(PacketKind kind, Bytes body);
    void askAttention();
    void startWatchdog();
    void updateProgress();
    void complete(const QString& text);
    bool isForFile(const TransferMark& mark) const { return file_ && file_->id == mark.id; }

    // Packets (file_transfers_receiving.cpp and file_transfers_sending.cpp).
    void receiveOffer(const Packet& packet);
    void receiveAccept(const Packet& packet);
    void receiveEnd(const Packet& packet);
    void receiveChunk(const Packet& packet, Finish finish);
    void receiveAck(const Packet& packet);
    void receiveComplete(const Packet& packet, Finish finish);
    void receiveDone(const Packet& packet);
    void receivePull(const Packet& packet);
    void receiveClipboard(const Packet& packet);

    // Copied files (file_transfers_copied.cpp).
    using Checked = std::vector<std::pair<TransferFile, std::string>>;
    void pollCopy(std::uint64_t previousCount, int left);
    void registerCopiedFiles(std::vector<std::string> paths);
    void proposalChecked(std::uint64_t serial, DiskResult<Checked> result);
    void propose(const std::vector<TransferFile>& files);
    void setClipboard(std::vector<TransferFile> files);
    void acceptPulled(const TransferFile& offer);
    void nextPull();
    void clearPull();
    void sendCancels();
    void stopCopyWatch();

    // By value: the offer usually lives in `incoming_`, which accepting clears.
    void accept(TransferFile offer, Target target);
    void writerOpened(const Uuid& generation, const DiskResult<std::monostate>& result);
    void fileVerified(const Uuid& generation, const DiskResult<std::string>& result);
    void readerOpened(const Uuid& generation, const Uuid& id, const DiskResult<TransferFile>& result);
    void sendNext();
    void readMore(const Uuid& generation);
    void chunkRead(const Uuid& generation, DiskResult<std::optional<Bytes>> result);
    void finishReading(const Uuid& generation);

    FileTransfersEnvironment environment_;
    std::shared_ptr<SilenceWatchdog> watchdog_;
    TransferProgress progress_;
    SendPacer pacer_;
    std::shared_ptr<ScheduledWork> paceWait_;

    std::optional<TransferFile> incoming_;
    std::optional<TransferFile> file_;
    std::shared_ptr<Reader> reader_;
    std::shared_ptr<Writer> writer_;
    std::shared_ptr<CommitGate> gate_;
    bool diskOpen_ = false;  // the reader or writer exists on its queue
    Uuid generation_ = Uuid::random();
    std::uint64_t offset_ = 0;   // sender: acknowledged; receiver: written
    std::uint64_t sentEnd_ = 0;  // sender: read and handed to the link
    bool reading_ = false;       // the sender's pump is running
    // A file this side sent in full and cancelled while waiting for the
    // receiver's word: a fileDone that crossed the cancel still counts.
    std::optional<TransferFile> cancelledWhileVerifying_;

    // Copied files: this side's proposal, the peer's, and the pull under way.
    std::shared_ptr<CopiedFilesBoard> board_;
    std::shared_ptr<CopyCommandSource> copyCommands_;
    bool copyMonitor_ = false;
    std::uint64_t lastBoardCount_ = 0;
    std::shared_ptr<ScheduledWork> copyPoll_;
    std::uint64_t proposalSerial_ = 0;  // a newer copy or the session's end drops an older check
    std::unordered_map<Uuid, std::string> cachedFiles_;
    std::vector<TransferFile> clipboard_;
    std::deque<TransferFile> pulls_;
    std::optional<Uuid> expectedPull_;
    std::optional<TransferFile> expectedOffer_;
    std::optional<std::string> pullFolder_;
    std::optional<std::string> pullDestination_;
    std::deque<Uuid> pendingCancels_;
    std::shared_ptr<ScheduledWork> cancelPace_;
};

}  // namespace tessam
